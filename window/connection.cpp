#include "window/main_window.h"
#include "window/widgets.h"

#include "device/session.h"
#include "link/endpoint.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/serial_worker.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <variant>

void MainWindow::toggle_connect() {
    auto *button = controls.btn_connect;
    if (save_under_way()) {
        // The save runs to its end first; the disconnect follows it.
        pending = AfterSave::disconnect;
        button->setEnabled(false);
        status([this] { return say("save_finishing"); });
        return;
    }
    if (link_open() || opening) {
        retire_link();
        button->setText(say("connect"));
        status([this] { return say("disconnected"); });
        set_conn_indicator(LinkState::inactive);
        return;
    }
    const int at = controls.com_port->currentIndex();
    const QString port =
        at >= 0 && at < port_entries() ? controls.com_port->itemText(at) : QString();
    if (port.isEmpty()) {
        notify(say("need_port"), true);
        return;
    }
    if (!check_slave_box()) {
        status([this, id = controls.spn_slave->text()] { return fill(say("id_not_accepted"), id); },
               true, "id");
        return;
    }
    auto made = Session::make(
        config,
        {port.toStdString(), controls.com_baud->currentText().toInt(), controls.spn_slave->value()},
        link_tap(), adapter_sources);
    if (made.error) {
        // A value the configuration cannot give keeps its own text; one the link refuses is put
        // in the link's words.
        status(
            [this, why = *made.error] {
                const auto *refusal = std::get_if<Refusal>(&why);
                return fill(say("bad_config"),
                            refusal ? QString::fromStdString(config_issue_text(*refusal->issue))
                                    : link_error_text(std::get<LinkError>(why), lang));
            },
            true);
        return;
    }
    const std::shared_ptr<Session> link = std::move(*made.value);
    // A stale link is closed before it is dropped, like every other.
    retire_link();
    if (retired.hold(port.toStdString())) {
        // A link just closed still finishes its exchange on this port. Waiting for it here
        // would freeze the window, so the open follows as soon as the port is let go; the
        // button already offers to call it off.
        opening = link;
        opening_port = port;
        // Bounded by the longest exchange the old link can still be in.
        opening_deadline = QDeadlineTimer(retired.longest_wait(*link));
        button->setText(say("disconnect"));
        open_retry->start();
        return;
    }
    open_link(link, port);
}

void MainWindow::open_link(const std::shared_ptr<Session> &link, const QString &port) {
    opening = link;
    opening_port = port;
    controls.btn_connect->setText(say("disconnect"));
    // A gateway is connected to, not opened: the wait is the network's.
    const char *opening_text = is_network(port.toStdString()) ? "opening_gateway" : "opening";
    status([this, port, opening_text] { return fill(say(opening_text), port); });
    start_worker(
        [link]() -> JobResult {
            if (const auto opened = link->open(); opened.error)
                return JobResult::failure(*opened.error);
            return JobResult::success(true);
        },
        [this, link, port](const QVariant &) { opened(link, port, std::nullopt); },
        [this, link, port](const JobFailure &e) {
            opened(link, port, e.link.value_or(LinkError{LinkFailure::open_failed, 0, {}}));
        });
}

void MainWindow::opened(const std::shared_ptr<Session> &link, const QString &port,
                        const std::optional<LinkError> &why) {
    // Called off meanwhile: retire_link closed it, and the port with it.
    if (opening != link)
        return;
    opening.reset();
    auto *button = controls.btn_connect;
    if (why) {
        button->setText(say("connect"));
        status([this, port, why] { return connect_failure_text(port, why, lang); }, true);
        return;
    }
    client = link;
    client_port = port;
    ++link_generation;
    button->setText(say("disconnect"));
    set_conn_indicator(watch.start());
    poll_timer->start();
    update_live();
    read_all();
}

void MainWindow::retry_open() {
    if (!opening)
        return;
    if (retired.hold(opening_port.toStdString()) && !opening_deadline.hasExpired()) {
        open_retry->start();
        return;
    }
    // Let go, or held past any exchange's end: the open itself tells which.
    const std::shared_ptr<Session> link = std::move(opening);
    opening.reset();
    open_link(link, QString(opening_port));
}

void MainWindow::retire_link() {
    poll_timer->stop();
    live_timer->stop();
    open_retry->stop();
    if (opening) {
        // One on a worker shuts its port as its open ends.
        opening->close();
        retired.add(opening);
        opening.reset();
    }
    if (client) {
        // Returns at once: the link lets its port go when the exchange in progress ends.
        client->close();
        retired.add(client);
        client.reset();
    }
    // Outcomes of the old link's jobs are now late: they change nothing, and do not keep the
    // next link's first read or check from starting.
    ++link_generation;
    busy = false;
    polling = false;
    // What the old link read is not what the next one finds.
    last_read.reset();
    update_live();
    mark_temperature_stale();
}

void MainWindow::poll_device() {
    if (polling || busy)
        return;
    if (!link_open()) {
        poll_timer->stop();
        set_conn_indicator(LinkState::inactive);
        controls.btn_connect->setText(say("connect"));
        return;
    }
    const auto address = reg("sensor_type");
    const int target = address.ok() ? *address.value : 0;
    const std::shared_ptr<Session> link = client;
    start_check(
        [link, target] {
            const auto r = link->check(target);
            if (r.error)
                return JobResult::failure(*r.error);
            return JobResult::success(QVariant::fromValue(int(*r.value)));
        },
        [this](const QVariant &v) { poll_ok(v); }, [this](const JobFailure &e) { poll_fail(e); });
}

void MainWindow::start_check(Job fn, OkHandler on_ok, FailHandler on_fail) {
    polling = true;
    // The job keeps the link it was started with; the lock inside keeps it apart from a read or
    // save, and a link closed under it gives a clean failure.
    const unsigned generation = link_generation;
    // An outcome for a link that has since been closed or replaced changes nothing; one for a
    // link closed under the check only ends the check.
    start_worker(
        std::move(fn),
        [this, generation, on_ok](const QVariant &v) {
            if (generation != link_generation)
                return;
            if (link_open())
                on_ok(v);
            else
                polling = false;
        },
        [this, generation, on_fail](const JobFailure &e) {
            if (generation != link_generation)
                return;
            if (link_open())
                on_fail(e);
            else
                polling = false;
        });
}

void MainWindow::poll_ok(const QVariant &) {
    polling = false;
    set_conn_indicator(watch.checked(true));
}

void MainWindow::poll_fail(const JobFailure &error) {
    polling = false;
    const LinkState state = watch.checked(false);
    if (state != LinkState::lost) {
        set_conn_indicator(state);
        return;
    }
    lose_connection();
    // A gateway that closed or refused the connection is no silent transmitter: the operator
    // is told what the network did.
    if (error.link && is_network(client_port.toStdString()) && port_failed(*error.link))
        status(
            [this, why = *error.link] {
                return fill(say("lost_gateway"), link_error_text(why, lang));
            },
            true);
}

void MainWindow::lose_connection() {
    retire_link();
    controls.btn_connect->setText(say("connect"));
    set_conn_indicator(LinkState::lost);
    status([this] { return say("lost_detail"); }, true);
}
