#include "window/serial_worker.h"

#include <exception>

SerialWorker::SerialWorker(std::function<JobResult()> fn, QObject *parent)
    : QThread(parent), _fn(std::move(fn)) {
    // A failure crosses to the GUI thread in a queued signal.
    static const int registered = qRegisterMetaType<JobFailure>();
    Q_UNUSED(registered)
}

void SerialWorker::run() {
    // Jobs report failures as values; anything thrown regardless stops here, on this thread.
    JobResult result;
    try {
        result = _fn();
    } catch (const std::exception &e) {
        result = JobResult::failure(QString::fromUtf8(e.what()));
    } catch (...) {
        result = JobResult::failure(QStringLiteral("unexpected failure"));
    }
    // The job's captures (a link among them) go with the thread, not with the QObject later.
    _fn = nullptr;
    if (result.error)
        emit fail(*result.error);
    else
        emit ok(result.value);
}
