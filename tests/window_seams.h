/*
 * Binds references to a MainWindow's own members, so a test reads and changes them in place and
 * sees each change the window makes. The monitor's parts are reached through its guarded pointer
 * at the time of each call, so the monitor must be open by then. The remaining methods forward to
 * the window, apart from open_link, which starts a connect and runs the event loop until the
 * opening ends or the time is up. The window must outlive the struct.
 */
#pragma once

// What the window tests look at and drive beyond the operator's controls: the window's own
// state and feedback, through the one friend the window has.

#include "window/frame_table.h"
#include "window/main_window.h"
#include "window/monitor_window.h"
#include "window/trend_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>

struct WindowSeams {
    MainWindow &w;
    bool &busy;
    bool &polling;
    LinkWatch &watch;
    LinkState &conn_state;
    // The reference is to the shared pointer itself, so a session put in its place later is seen
    // here too.
    std::shared_ptr<Session> &client;
    QPointer<SerialWorker> &worker;
    QTimer *&poll_timer;
    QTimer *&msg_timer;
    QTimer *&search_start;
    QTimer *&detect_timer;
    QString &lang;
    QTimer *&live_timer;
    const std::shared_ptr<FrameLog> &frames;
    Trend &trend;
    // A QPointer turns null when its window is destroyed; the accessors below dereference it
    // unchecked.
    QPointer<MonitorWindow> &monitor;

    explicit WindowSeams(MainWindow &window)
        : w(window), busy(window.busy), polling(window.polling), watch(window.watch),
          conn_state(window.conn_state), client(window.client), worker(window.worker),
          poll_timer(window.poll_timer), msg_timer(window.msg_timer),
          search_start(window.search_start), detect_timer(window.detect_timer), lang(window.lang),
          live_timer(window.live_timer), frames(window.frames), trend(window.trend),
          monitor(window.monitor) {}

    // The monitor's parts, once it was opened.
    FrameTable &table() const { return *monitor->table_; }
    QTableView &frames_view() const { return *monitor->view_; }
    QCheckBox &failures_only() const { return *monitor->failures_only_; }
    QCheckBox &probes() const { return *monitor->probes_; }
    QPushButton &pause() const { return *monitor->pause_; }
    QPushButton &clear() const { return *monitor->clear_; }
    QPushButton &copy() const { return *monitor->copy_; }
    QLabel &count() const { return *monitor->count_; }
    QLabel &adapter() const { return *monitor->adapter_; }
    QTabWidget &tabs() const { return *monitor->tabs_; }
    QCheckBox &live() const { return *monitor->live_; }
    QComboBox &span() const { return *monitor->span_; }
    QLabel &current() const { return *monitor->current_; }
    QLabel &figures() const { return *monitor->figures_; }
    QLabel &live_state() const { return *monitor->live_state_; }
    void pull() const { monitor->pull(); }
    AdapterSources &adapter_sources() const { return w.adapter_sources; }

    bool saving() const { return w.save_under_way(); }
    // Connect as the operator does, and wait for the open on its worker: true once the link is
    // open (the first read may still run).
    bool open_link(int within_ms = 10000) {
        w.toggle_connect();
        // The time starts once toggle_connect has returned, so what that call takes is not
        // counted.
        const QDeadlineTimer deadline(within_ms);
        while (w.opening && !deadline.hasExpired()) {
            // Events must run here: this loop holds the window's thread, and queued results would
            // otherwise wait behind it.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Keeps the loop from spinning when no event is pending.
            QThread::msleep(2);
        }
        // Both halves count: after a timeout `opening` is still true and the attempt is not
        // cancelled, while a failed open ends with no link.
        return !w.opening && w.link_open();
    }
    QString say(const QString &key) const { return w.say(key); }
    void status(const QString &msg, bool error = false) { w.status(msg, error); }
    void notify(const QString &msg, bool error = false) { w.notify(msg, error); }
    void show_msg(const QString &msg, bool error = false) { w.show_msg(msg, error); }
    void hide_msg() { w.hide_msg(); }
    void set_conn_indicator(LinkState state) { w.set_conn_indicator(state); }
    int poll_failures() const { return w.watch.failures(); }
    void poll_device() { w.poll_device(); }
    void detect_watchdog() { w.detect_watchdog(); }
    void run_task(MainWindow::Job fn, MainWindow::OkHandler on_ok = nullptr,
                  MainWindow::FailHandler on_fail = nullptr) {
        w.run_task(std::move(fn), std::move(on_ok), std::move(on_fail));
    }
};

inline WindowSeams seams(MainWindow &w) {
    return WindowSeams(w);
}
