#include "window/serial_worker.h"

#include <QMetaObject>

#include <exception>
#include <system_error>

SerialWorker::SerialWorker(std::function<JobResult()> fn, QObject *parent)
    : QObject(parent), fn_(std::move(fn)) {}

SerialWorker::~SerialWorker() {
    wait();
    const std::lock_guard<std::mutex> guard(lock_);
    fn_ = nullptr;
    outcome_.reset();
}

void SerialWorker::start() {
    running_ = true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        run(); // no thread to be had: the job still runs, and is told as always
    }
}

void SerialWorker::wait() {
    if (thread_.joinable())
        thread_.join();
}

void SerialWorker::run() {
    std::function<JobResult()> fn;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        fn.swap(fn_);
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
    // The job's captures (a link among them) go with the thread.
    fn = nullptr;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        outcome_ = std::move(result);
    }
    running_ = false;
    QMetaObject::invokeMethod(
        this, [this] { deliver(); }, Qt::QueuedConnection);
}

void SerialWorker::deliver() {
    wait();
    std::optional<JobResult> outcome;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        outcome.swap(outcome_);
    }
    // Released once its outcome has been told.
    deleteLater();
    if (!outcome)
        return;
    if (outcome->error)
        emit fail(*outcome->error);
    else
        emit ok(*outcome->value);
}
