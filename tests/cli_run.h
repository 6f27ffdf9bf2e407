#pragma once

// korvel-cli run as its users run it, to its end: its exit status and what it wrote on each
// stream.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

struct Run {
    int exit = -1;
    QString out;
    QString err;
    bool operator==(const Run &o) const { return exit == o.exit && out == o.out && err == o.err; }
};

// A run as a failure message shows it.
inline QString run_text(const Run &r) {
    return QString("exit %1\n--- stdout\n%2--- stderr\n%3").arg(r.exit).arg(r.out, r.err);
}

namespace QTest {
template <> inline char *toString(const Run &r) {
    return qstrdup(qPrintable(run_text(r)));
}
} // namespace QTest

// `program` with `args`, started in `dir` (with `env`, when it is not empty). The exit status
// is -2 when the program did not end within a minute (it is killed then), -3 when a signal
// ended it.
inline Run run_program(const QString &program, const QStringList &args, const QString &dir,
                       const QProcessEnvironment &env = {}) {
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.exit = -2;
    } else {
        r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

#ifdef KORVEL_CLI
inline Run run_cli(const QStringList &args, const QString &dir,
                   const QProcessEnvironment &env = {}) {
    return run_program(KORVEL_CLI, args, dir, env);
}
#endif
