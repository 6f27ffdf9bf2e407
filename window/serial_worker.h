#pragma once

#include <QString>
#include <QThread>
#include <QVariant>

#include <functional>
#include <optional>

// What a job gives back: a value, or the text of its failure.
struct JobResult {
    QVariant value;
    std::optional<QString> error;

    static JobResult success(const QVariant &v) { return {v, std::nullopt}; }
    static JobResult failure(const QString &text) { return {{}, text}; }
};

// Runs one job on a thread of its own and reports by exactly one of its two signals.
class SerialWorker : public QThread {
    Q_OBJECT
  public:
    explicit SerialWorker(std::function<JobResult()> fn, QObject *parent = nullptr);

  signals:
    void ok(const QVariant &result);
    void fail(const QString &error);

  protected:
    void run() override;

  private:
    std::function<JobResult()> _fn;
};
