#pragma once

// A faulty serial line for the tests: fault_relay.py between the link and a slave's tty,
// commanded over its control socket. See the relay's docstring for the faults.

#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

class FaultLine {
  public:
    FaultLine() = default;
    ~FaultLine();
    FaultLine(const FaultLine &) = delete;
    FaultLine &operator=(const FaultLine &) = delete;

    // Stops a running relay first. Blocks until the relay serves (at most 10 s).
    bool start(const QString &device);
    QString error() const { return error_; }
    QString port() const { return port_; } // what the link should open

    // Each returns once the relay has the change in effect; false when it refused or is gone.
    bool arm(const QString &fault, int times = 1, int skip = 0);
    // Queues a fault behind the armed ones: it applies once they are spent.
    bool then(const QString &fault, int times = 1, int skip = 0);
    bool unplug() { return command(QStringLiteral("unplug")) == QLatin1String("ok"); }
    bool replug() { return command(QStringLiteral("replug")) == QLatin1String("ok"); }
    // Forgets the armed fault and every answer held or delayed.
    bool reset() { return command(QStringLiteral("reset")) == QLatin1String("ok"); }
    // No fault armed, no delayed answer still to come, and the line quiet for a moment.
    bool idle() { return command(QStringLiteral("idle")) == QLatin1String("yes"); }

    // What the relay did, one JSON line per event: for failure messages.
    QString log() const;

    void stop();

  private:
    QString command(const QString &line);
    bool fail(const QString &message);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> relay_;
    int control_ = -1;
    QString port_;
    QString error_;
};
