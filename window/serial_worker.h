#pragma once

#include "link/link_error.h"

#include <QMetaType>
#include <QString>
#include <QThread>
#include <QVariant>

#include <functional>
#include <mutex>
#include <optional>

// Why a job failed: the link's own account, worded only when it is shown (in the language of
// that moment), or a text that is already worded.
struct JobFailure {
    std::optional<LinkError> link;
    QString text;
};
Q_DECLARE_METATYPE(JobFailure)

// What a job gives back: a value, or why there is none.
struct JobResult {
    QVariant value;
    std::optional<JobFailure> error;

    static JobResult success(const QVariant &v) { return {v, std::nullopt}; }
    static JobResult failure(const LinkError &e) { return {{}, JobFailure{e, {}}}; }
    static JobResult failure(const QString &text) { return {{}, JobFailure{std::nullopt, text}}; }
};

// Runs one job on a thread of its own and reports by exactly one of its two signals, emitted
// on the thread the worker belongs to (the GUI's).
class SerialWorker : public QThread {
    Q_OBJECT
  public:
    explicit SerialWorker(std::function<JobResult()> fn, QObject *parent = nullptr);
    ~SerialWorker() override;

  signals:
    void ok(const QVariant &result);
    void fail(const JobFailure &error);

  protected:
    void run() override;

  private:
    // On the thread the worker belongs to, once the job's outcome is in `outcome_`.
    void deliver();

    // Guards `fn_` and `outcome_`, which pass between the job's thread and the GUI's: taken
    // on both sides, the hand-over is one that tools like ThreadSanitizer can see (Qt's own
    // queue of events is not).
    std::mutex lock_;
    std::function<JobResult()> fn_;
    std::optional<JobResult> outcome_;
};
