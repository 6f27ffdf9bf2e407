#pragma once

#include "link/link_error.h"

#include <QMetaType>
#include <QString>
#include <QThread>
#include <QVariant>

#include <functional>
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

// Runs one job on a thread of its own and reports by exactly one of its two signals.
class SerialWorker : public QThread {
    Q_OBJECT
  public:
    explicit SerialWorker(std::function<JobResult()> fn, QObject *parent = nullptr);

  signals:
    void ok(const QVariant &result);
    void fail(const JobFailure &error);

  protected:
    void run() override;

  private:
    std::function<JobResult()> _fn;
};
