#pragma once

// A serial line paced at its baud rate for the benchmarks: tests/fault_relay.py --pace between
// the link and a slave's tty. The relay reads the rate and framing the link set on its end and
// delivers each byte one character time after the one before; its log says when each frame went
// and came, and how long the line was silent before each request.

#include <QList>
#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

// One frame as the relay carried it; times are CLOCK_MONOTONIC seconds.
struct LineFrame {
    bool request = false; // from the link; else an answer to it
    int bytes = 0;
    QByteArray data; // requests: the frame, CRC included
    int baud = 0;
    double sent = 0;     // its first byte went on the line
    double arrived = 0;  // its last byte reached the far end
    double silence = -1; // requests: quiet line before the first byte since the last answer
    double late = 0;     // answers: how late the relay delivered the last byte
};

class PacedLine {
  public:
    PacedLine();
    ~PacedLine();
    PacedLine(const PacedLine &) = delete;
    PacedLine &operator=(const PacedLine &) = delete;

    // The device behind `device` hears only requests sent at `device_baud` (0: at any rate).
    bool start(const QString &device, int device_baud = 0);
    QString error() const { return error_; }
    QString port() const { return port_; } // what the link opens

    // Every frame carried so far, in the order the relay logged them.
    QList<LineFrame> frames() const;
    // Requests sent at a rate the device does not listen at.
    int unheard() const;
    void stop();

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> relay_;
    QString port_, error_;
};
