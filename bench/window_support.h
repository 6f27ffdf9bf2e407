#pragma once

// A window on a slave's port, as the window benchmarks drive it.

#include "bench_support.h"
#include "slave_fixture.h"
#include "window_fixture.h"

#include <QLabel>
#include <QTimer>

#include <functional>
#include <memory>

inline const QString READ_DONE = QStringLiteral("Valores lidos com sucesso");
inline const QString SAVED = QStringLiteral("Valores salvos no dispositivo");

inline QString status_of(MainWindow &w) {
    return w.ui().get<QLabel>("status")->text();
}

// A shown window that lists `ports` only once its start-up search has found nothing to probe.
inline std::unique_ptr<MainWindow> window_on(const QByteArray &config,
                                             const QVector<PortInfo> &ports) {
    auto w = make_window(config);
    w->show();
    pump_for(800);
    list_ports(ports);
    w->load_ports();
    return w;
}

// Connects and waits for the first read. The benchmarks drive every exchange themselves, so the
// watch timer is stopped: a timed poll would only add noise.
inline void connect_window(MainWindow &w) {
    w.toggle_connect();
    // The port opens on a worker; the first read follows.
    if (!pump_until([&] { return w.link_open(); }, 10000) ||
        !pump_until([&] { return status_of(w) == READ_DONE; }, 10000))
        fail("the window did not connect and read: " + status_of(w));
    seams(w).poll_timer->stop();
}

// Runs `op`, then the events until `done`; stops the benchmark on a timeout.
inline void run_op(MainWindow &w, const std::function<void()> &op,
                   const std::function<bool()> &done, const char *what) {
    op();
    if (!pump_until(done, 10000))
        fail(QStringLiteral("%1 did not finish: %2").arg(what, status_of(w)));
}

// The offscreen platform's notes on what it cannot do say nothing about the program.
inline void quiet_platform_notes(QtMsgType type, const QMessageLogContext &context,
                                 const QString &msg) {
    if (msg.contains(QLatin1String("propagateSizeHints")) ||
        msg.contains(QLatin1String("XDG_RUNTIME_DIR")))
        return;
    qInstallMessageHandler(nullptr);
    qt_message_output(type, context, msg);
    qInstallMessageHandler(quiet_platform_notes);
}

inline void offscreen_unless_told() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet_platform_notes);
}
