#include "window/main_window.h"
#include "window/widgets.h"

#include "device/session.h"
#include "device/units.h"
#include "texts/failure_texts.h"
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
        monitor->set_link(open, client_port, open ? client->adapter() : std::nullopt);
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
    // A sample starts a whole period after the one before started, never sooner: not after a
    // late tick, nor when the switch goes off and on. Retries are part of their sample.
    const std::chrono::milliseconds period(live_timer->interval());
    const auto started = std::chrono::steady_clock::now();
    const auto next = trend.next_start(period);
    if (started < next) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - started);
        QTimer::singleShot(int(wait.count()), this, [this] {
            if (live_timer->isActive())
                live_tick();
        });
        return;
    }
    // The next tick a period after this start, whenever the last one came.
    live_timer->start();
    const Sample taken{started, std::nullopt, {}, std::chrono::system_clock::now()};
    const auto address = reg("temperature");
    if (!address.ok()) {
        live_sample(taken, QString::fromStdString(config_issue_text(*address.error)));
        return;
    }
    const std::shared_ptr<Session> link = client;
    const int target = *address.value;
    start_check(
        [link, target] {
            const auto r = link->temperature(target);
            if (r.error)
                return JobResult::failure(*r.error);
            return JobResult::success(QVariant::fromValue(int(*r.value)));
        },
        [this, taken](const QVariant &v) {
            Sample s = taken;
            s.word = uint16_t(v.toInt());
            live_sample(s, QStringLiteral("ok"));
            poll_ok(v);
            live_after_sample();
        },
        [this, taken](const JobFailure &e) {
            live_sample(taken, e.link ? QString::fromStdString(english_text(*e.link)) : e.text);
            poll_fail(e);
            live_after_sample();
        });
}

void MainWindow::live_after_sample() {
    // A sample that outlasted its period had the tick skipped: the next one starts now rather
    // than a tick later, so that a retried sample costs no second of the trend.
    if (live_timer->isActive() &&
        std::chrono::steady_clock::now() >=
            trend.next_start(std::chrono::milliseconds(live_timer->interval())))
        live_tick();
}

void MainWindow::live_sample(Sample sample, const QString &outcome) {
    sample.outcome = outcome.toStdString();
    const std::optional<uint16_t> word = sample.word;
    trend.add(std::move(sample));
    // The operator's window shows the live value; a failed sample leaves the last one read,
    // and the indicator tells that the link is being checked.
    if (word)
        show_temperature(QString::fromStdString(temperature_text(*word)));
    if (monitor)
        monitor->trend_changed();
}
