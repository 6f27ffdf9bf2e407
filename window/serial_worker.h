#pragma once

#include "base/result.h"
#include "link/link_error.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Why a job failed: the link's own account, worded only when it is shown (in the language of
// that moment), or a text that is already worded.
struct JobFailure {
    JobFailure() = default;
    JobFailure(const LinkError &e) : link(e) {}
    JobFailure(const QString &worded) : text(worded) {}

    std::optional<LinkError> link;
    QString text;
};
Q_DECLARE_METATYPE(JobFailure)

// What a job gives back: a value, or why there is none.
using JobResult = Result<QVariant, JobFailure>;

// Runs one job on a thread of its own and reports by exactly one of its two signals, emitted
// on the thread the worker belongs to (the GUI's); then it deletes itself. The thread is a
// std::thread, joined before the outcome is told: every hand-over between the two threads is
// one that tools like ThreadSanitizer can see (Qt's event queue and QThread's end are not).
class SerialWorker : public QObject {
    Q_OBJECT
  public:
    explicit SerialWorker(std::function<JobResult()> fn, QObject *parent = nullptr);
    // Waits for the job, should it still run.
    ~SerialWorker() override;

    void start();
    // The job has not ended yet.
    bool isRunning() const { return running_.load(); }
    // Returns once the job has ended and its thread is joined.
    void wait();

  signals:
    void ok(const QVariant &result);
    void fail(const JobFailure &error);

  private:
    void run();
    // On the thread the worker belongs to, once the job's outcome is in `outcome_`.
    void deliver();

    std::mutex lock_; // guards `fn_` and `outcome_`, which pass between the two threads
    std::function<JobResult()> fn_;
    std::optional<JobResult> outcome_;
    std::atomic<bool> running_{false};
    std::thread thread_; // touched on the worker's own (GUI) thread only
};
