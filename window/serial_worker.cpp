#include "window/serial_worker.h"

#include <QMetaObject>

#include <exception>

SerialWorker::SerialWorker(std::function<JobResult()> fn, QObject *parent)
    : QThread(parent), fn_(std::move(fn)) {}

SerialWorker::~SerialWorker() {
    // After the thread's end: taking the lock orders what the job's thread wrote before this.
    const std::lock_guard<std::mutex> guard(lock_);
    fn_ = nullptr;
    outcome_.reset();
}

void SerialWorker::run() {
    std::function<JobResult()> fn;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        fn = std::move(fn_);
        fn_ = nullptr;
    }
    // Jobs report failures as values; anything thrown regardless stops here, on this thread.
    JobResult result;
    try {
        result = fn();
    } catch (const std::exception &e) {
        result = JobResult::failure(QString::fromUtf8(e.what()));
    } catch (...) {
        result = JobResult::failure(QStringLiteral("unexpected failure"));
    }
    // The job's captures (a link among them) go with the thread, not with the QObject later.
    fn = nullptr;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        outcome_ = std::move(result);
    }
    // Before `finished`, and so before the deleteLater that follows it.
    QMetaObject::invokeMethod(
        this, [this] { deliver(); }, Qt::QueuedConnection);
}

void SerialWorker::deliver() {
    std::optional<JobResult> outcome;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        outcome.swap(outcome_);
    }
    if (!outcome)
        return;
    if (outcome->error)
        emit fail(*outcome->error);
    else
        emit ok(outcome->value);
}
