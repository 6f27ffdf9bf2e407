#include "window/main_window.h"
#include "window/widgets.h"

#include "device/session.h"
#include "device/units.h"
#include "window/monitor_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

void MainWindow::open_monitor() {
    if (!monitor) {
        // A window of its own, gone with this one.
        monitor = new MonitorWindow(frames, trend, this);
        monitor->apply_language(lang);
        // Beside this window once; where the operator moves it after, it stays.
        monitor->place_beside_window(*this);
        connect(monitor, &MonitorWindow::live_toggled, this, &MainWindow::set_live);
        update_live();
    }
    monitor->show();
    monitor->raise();
    monitor->activateWindow();
}

FrameTap MainWindow::search_tap() const {
    // The search marks its probes' frames itself.
    return tap_into(frames);
}

void MainWindow::set_live(bool on) {
    live_wanted = on;
    update_live();
}

void MainWindow::update_live() {
    const bool open = link_open();
    if (open && live_wanted) {
        // One request a second on the line, not two: the live reading answers for the watch.
        poll_timer->stop();
        if (!live_timer->isActive()) {
            live_timer->start();
            live_tick();
        }
    } else {
        live_timer->stop();
        if (open && !poll_timer->isActive())
            poll_timer->start();
    }
    if (monitor)
        monitor->set_link(open, client_port);
}

void MainWindow::live_tick() {
    // A read or save on the line, or the last sample still under way: this tick is skipped,
    // and the trend shows the second it missed as a gap.
    if (polling || busy)
        return;
    if (!link_open()) {
        update_live();
        return;
    }
    const auto address = reg("temperature");
    if (!address.ok()) {
        live_sample(std::nullopt, QString::fromStdString(*address.error));
        return;
    }
    polling = true;
    const std::shared_ptr<Session> link = client;
    const unsigned generation = link_generation;
    const int target = *address.value;
    start_worker(
        [link, target] {
            const auto r = link->temperature(target);
            if (r.error)
                return JobResult::failure(*r.error);
            return JobResult::success(QVariant::fromValue(int(*r.value)));
        },
        [this, generation](const QVariant &v) {
            if (generation != link_generation)
                return;
            if (!link_open()) {
                polling = false;
                return;
            }
            live_sample(uint16_t(v.toInt()), QStringLiteral("ok"));
            poll_ok(v);
        },
        [this, generation](const JobFailure &e) {
            if (generation != link_generation)
                return;
            if (!link_open()) {
                polling = false;
                return;
            }
            live_sample(std::nullopt,
                        e.link ? QString::fromStdString(english_text(*e.link)) : e.text);
            poll_fail(e);
        });
}

void MainWindow::live_sample(const std::optional<uint16_t> &word, const QString &outcome) {
    trend.add({std::chrono::steady_clock::now(), word, outcome.toStdString(),
               std::chrono::system_clock::now()});
    // The operator's window shows the live value; a failed sample leaves the last one read,
    // and the indicator tells that the link is being checked.
    if (word)
        show_temperature(QString::fromStdString(temperature_text(*word)));
    if (monitor)
        monitor->trend_changed();
}
