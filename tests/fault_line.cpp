/*
 * Runs the relay script as a child process and steers it over a loopback TCP connection, one text
 * line per command and one per reply. start() makes a fresh temporary directory, launches the
 * relay with its paths there, waits for the ready file, takes the control port from it and
 * connects. From then on the fault calls go through command(), which needs that connection and
 * gives an empty string without it. stop() ends connection and relay but keeps the directory, so
 * the log can still be read.
 */
#include "fault_line.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The python3 first on PATH may be another interpreter.
const QString kPython = QStringLiteral("/usr/bin/python3");
constexpr int kStartLimitMs = 10000;
constexpr int kReplyLimitMs = 5000;

// Looked for beside this source file by its compile-time path, so the source tree must still be
// there when the tests run.
QString relay_script() {
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("fault_relay.py"));
}

QString read_text(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

// The caller owns the descriptor returned; -1 means no connection. Close-on-exec keeps programs
// that a test starts later from inheriting the socket and holding the connection open after
// stop().
int connect_local(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FaultLine::~FaultLine() {
    stop();
}

bool FaultLine::start(const QString &device) {
    stop();
    error_.clear();
    if (!QFileInfo(relay_script()).isFile())
        return fail(relay_script() + QStringLiteral(" does not exist"));
    // Replacing the directory deletes the previous run's files, log included. It comes after
    // stop(), when the old relay no longer writes there, and it ensures that no earlier ready file
    // ends the wait below.
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid())
        return fail(QStringLiteral("no temporary directory: ") + dir_->errorString());
    const QString link = dir_->filePath(QStringLiteral("link"));
    const QString ready = dir_->filePath(QStringLiteral("ready"));
    const QString output = dir_->filePath(QStringLiteral("relay.out"));
    relay_ = std::make_unique<QProcess>();
    // Both streams go to one file, so what the interpreter prints on a failed start ends up in the
    // error message.
    relay_->setProcessChannelMode(QProcess::MergedChannels);
    relay_->setStandardOutputFile(output);
    relay_->start(kPython,
                  {relay_script(), QStringLiteral("--link"), link, QStringLiteral("--device"),
                   device, QStringLiteral("--log"), dir_->filePath(QStringLiteral("relay.jsonl")),
                   QStringLiteral("--ready"), ready});
    // Waiting on the process rather than sleeping lets an early exit end the wait.
    QDeadlineTimer deadline(kStartLimitMs);
    while (!QFileInfo::exists(ready)) {
        if (deadline.hasExpired() || relay_->state() == QProcess::NotRunning ||
            relay_->waitForFinished(10))
            return fail(QStringLiteral("the relay did not start: ") + read_text(output));
    }
    // Text that is not JSON, or has no number under "control", gives 0 here rather than an error
    // of its own.
    const int control = QJsonDocument::fromJson(read_text(ready).toUtf8())
                            .object()
                            .value(QLatin1String("control"))
                            .toInt();
    control_ = connect_local(quint16(control));
    if (control_ < 0)
        return fail(QStringLiteral("no connection to the relay's control port %1").arg(control));
    port_ = link;
    return true;
}

bool FaultLine::arm(const QString &fault, int times, int skip) {
    return command(QStringLiteral("arm %1 times=%2 skip=%3").arg(fault).arg(times).arg(skip)) ==
           QLatin1String("ok");
}

bool FaultLine::then(const QString &fault, int times, int skip) {
    return command(QStringLiteral("then %1 times=%2 skip=%3").arg(fault).arg(times).arg(skip)) ==
           QLatin1String("ok");
}

QString FaultLine::command(const QString &line) {
    if (control_ < 0)
        return {};
    const QByteArray out = line.toUtf8() + '\n';
    // send() may take only part of the line, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the relay into an error return, where SIGPIPE would end the whole test program.
    for (qsizetype sent = 0; sent < out.size();) {
        const ssize_t n =
            ::send(control_, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return {};
        sent += n;
    }
    QByteArray reply;
    // One deadline covers the whole reply: if a first piece arrives after 3 s, the next poll waits
    // at most 2 s more.
    QDeadlineTimer deadline(kReplyLimitMs);
    while (!reply.contains('\n')) {
        pollfd p{control_, POLLIN, 0};
        if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            return {};
        char buf[256];
        const ssize_t n = ::recv(control_, buf, sizeof buf, 0);
        if (n <= 0)
            return {};
        reply.append(buf, int(n));
    }
    return QString::fromUtf8(reply.left(reply.indexOf('\n'))).trimmed();
}

QString FaultLine::log() const {
    return dir_ ? read_text(dir_->filePath(QStringLiteral("relay.jsonl"))) : QString();
}

// Stops whatever part of the start had succeeded, and returns false so that start() can return the
// call itself.
bool FaultLine::fail(const QString &message) {
    stop();
    error_ = message;
    return false;
}

// Can be called at any stage, also twice: each step checks what is there. A relay that ignores the
// terminate request for 5 s is killed.
void FaultLine::stop() {
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    if (relay_ && relay_->state() != QProcess::NotRunning) {
        relay_->terminate();
        if (!relay_->waitForFinished(5000)) {
            relay_->kill();
            relay_->waitForFinished(5000);
        }
    }
    relay_.reset();
    port_.clear();
}
