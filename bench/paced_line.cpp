/*
 * Puts a relay process, a Python script, between a benchmark and a serial device and reads back
 * what the relay logged about the frames that passed. start() launches it in a new temporary
 * directory and waits for its ready file; port_ then names the link to open in place of the
 * device. frames() and unheard() parse the whole log again on each call, so they work while the
 * relay runs and also after stop(), which leaves the directory in place until the next start().
 */
#include "paced_line.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

QList<QJsonObject> log_of(const QString &path) {
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = f.readAll();
    // A line still being written has no newline yet.
    for (const QByteArray &l : all.left(all.lastIndexOf('\n') + 1).split('\n')) {
        // The empty piece after the last newline and any line that is not a JSON object come out
        // as an empty object and are skipped.
        const QJsonObject j = QJsonDocument::fromJson(l).object();
        if (!j.isEmpty())
            out << j;
    }
    return out;
}

} // namespace

PacedLine::PacedLine() = default;

PacedLine::~PacedLine() {
    stop();
}

bool PacedLine::start(const QString &device, int device_baud) {
    stop();
    error_.clear();
    // A new directory for each run, so that neither an old ready file nor an old log can be taken
    // for this relay's.
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error_ = QStringLiteral("no temporary directory");
        return false;
    }
    const QString ready = dir_->filePath(QStringLiteral("ready"));
    QStringList args{QStringLiteral(BENCH_DIR "/../tests/fault_relay.py"),
                     QStringLiteral("--pace"),
                     QStringLiteral("--link"),
                     dir_->filePath(QStringLiteral("link")),
                     QStringLiteral("--device"),
                     device,
                     QStringLiteral("--log"),
                     dir_->filePath(QStringLiteral("relay.jsonl")),
                     QStringLiteral("--ready"),
                     ready};
    if (device_baud > 0)
        args << QStringLiteral("--device-baud") << QString::number(device_baud);
    relay_ = std::make_unique<QProcess>();
    relay_->setProcessChannelMode(QProcess::MergedChannels);
    // Both output streams go to a file, which the error text below quotes if the relay does not
    // come up.
    relay_->setStandardOutputFile(dir_->filePath(QStringLiteral("relay.out")));
    relay_->start(kPython, args);
    const QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(ready)) {
        // waitForFinished(10) doubles as the pause between two looks at the ready file. The state
        // is tested first because a process that never started has nothing to wait for.
        if (deadline.hasExpired() || relay_->state() == QProcess::NotRunning ||
            relay_->waitForFinished(10)) {
            QFile out(dir_->filePath(QStringLiteral("relay.out")));
            out.open(QIODevice::ReadOnly);
            error_ = QStringLiteral("the paced relay did not start: ") +
                     QString::fromUtf8(out.readAll()).trimmed();
            stop();
            return false;
        }
    }
    port_ = dir_->filePath(QStringLiteral("link"));
    return true;
}

QList<LineFrame> PacedLine::frames() const {
    QList<LineFrame> out;
    if (!dir_)
        return out;
    for (const QJsonObject &j : log_of(dir_->filePath(QStringLiteral("relay.jsonl")))) {
        const QString what = j.value(QLatin1String("what")).toString();
        LineFrame f;
        // Only entries with their closing time are taken: "sent" for a request, "done" for an
        // answer. Others are skipped.
        if (what == QLatin1String("request") && j.contains(QLatin1String("sent"))) {
            f.request = true;
            f.data = QByteArray::fromHex(j.value(QLatin1String("bytes")).toString().toLatin1());
            f.bytes = int(f.data.size());
            f.arrived = j.value(QLatin1String("arrived")).toDouble();
            // Logged in microseconds and kept in seconds, so 4000 becomes 0.004. Without the entry
            // the field keeps its default.
            if (j.contains(QLatin1String("silence_us")))
                f.silence = j.value(QLatin1String("silence_us")).toDouble() * 1e-6;
        } else if (what == QLatin1String("to link") && j.contains(QLatin1String("done"))) {
            // Answers are logged by size alone, so `data` stays empty for them, and `arrived`
            // holds the time they were done.
            f.bytes = j.value(QLatin1String("size")).toInt();
            f.arrived = j.value(QLatin1String("done")).toDouble();
            f.late = j.value(QLatin1String("late_us")).toDouble() * 1e-6;
        } else {
            continue;
        }
        f.baud = j.value(QLatin1String("baud")).toInt();
        f.sent = j.value(QLatin1String("sent")).toDouble();
        out << f;
    }
    return out;
}

int PacedLine::unheard() const {
    int n = 0;
    if (dir_)
        for (const QJsonObject &j : log_of(dir_->filePath(QStringLiteral("relay.jsonl"))))
            n += j.value(QLatin1String("what")).toString().startsWith(QLatin1String("not heard"));
    return n;
}

void PacedLine::stop() {
    // The relay gets 5 s to end on its own before it is killed. An object that was never started,
    // or has ended already, skips this.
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
