#pragma once

// What the window tests look at and drive beyond the operator's controls: the window's own
// state and feedback, through the one friend the window has.

#include "window/main_window.h"

#include <QTimer>

struct WindowSeams {
    MainWindow &w;
    bool &busy;
    bool &polling;
    bool &saving;
    int &poll_failures;
    QString &conn_state;
    std::shared_ptr<Session> &client;
    QPointer<SerialWorker> &worker;
    QTimer *&poll_timer;
    QTimer *&msg_timer;
    QTimer *&search_start;
    QTimer *&detect_timer;
    QString &lang;

    explicit WindowSeams(MainWindow &window)
        : w(window), busy(window.busy), polling(window.polling), saving(window.saving),
          poll_failures(window.poll_failures), conn_state(window.conn_state), client(window.client),
          worker(window.worker), poll_timer(window.poll_timer), msg_timer(window.msg_timer),
          search_start(window.search_start), detect_timer(window.detect_timer), lang(window.lang) {}

    QString say(const QString &key) const { return w.say(key); }
    QString footer_html() const { return w.footer_html(); }
    void status(const QString &msg, bool error = false) { w.status(msg, error); }
    void notify(const QString &msg, bool error = false) { w.notify(msg, error); }
    void show_msg(const QString &msg, bool error = false) { w.show_msg(msg, error); }
    void hide_msg() { w.hide_msg(); }
    void set_conn_indicator(const QString &state) { w.set_conn_indicator(state); }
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
