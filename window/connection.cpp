#include "window/main_window.h"

#include "link/modbus_client.h"
#include "window/serial_worker.h"
#include "window/texts.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

void MainWindow::toggle_connect() {
    auto *button = ui.get<QPushButton>("btn_connect");
    if (link_open()) {
        poll_timer->stop();
        client->close();
        client.reset();
        ++link_generation;
        button->setText(tr("connect"));
        status(tr("disconnected"));
        set_conn_indicator("inactive");
        return;
    }
    const QString port = ui.get<QComboBox>("com_port")->currentText();
    if (port.isEmpty()) {
        notify(tr("need_port"), true);
        return;
    }
    const auto framing = framing_of(config);
    const auto timeout = number_or(config, "timeout", 0.5);
    for (const std::string *error : {&framing.error, &timeout.error}) {
        if (!error->empty()) {
            status(fill(tr("bad_config"), QString::fromStdString(*error)), true);
            return;
        }
    }
    const Framing &f = *framing.value;
    auto link = std::make_shared<ModbusRTU>(
        port.toStdString(), ui.get<QComboBox>("com_baud")->currentText().toInt(),
        ui.get<QSpinBox>("spn_slave")->value(), f.parity, f.stopbits, f.bytesize, *timeout.value);
    if (link->framing_error()) {
        status(fill(tr("bad_config"), QString::fromStdString(english_text(*link->framing_error()))), true);
        return;
    }
    // A stale link is closed before it is dropped, like every other.
    if (client)
        client->close();
    client = link;
    ++link_generation;
    if (client->connect()) {
        button->setText(tr("disconnect"));
        poll_failures = 0;
        set_conn_indicator("checking");
        poll_timer->start();
        read_all();
    } else {
        client.reset();
        ++link_generation;
        status(fill(tr("conn_fail"), port), true);
    }
}

void MainWindow::poll_device() {
    if (polling || busy)
        return;
    if (!link_open()) {
        poll_timer->stop();
        set_conn_indicator("inactive");
        ui.get<QPushButton>("btn_connect")->setText(tr("connect"));
        return;
    }
    polling = true;
    const auto address = reg("sensor_type");
    const int target = address.ok() ? *address.value : 0;
    // The job keeps the link it was started with; the lock inside keeps it apart from a read or
    // save, and a link closed under it gives a clean failure.
    const std::shared_ptr<ModbusRTU> link = client;
    const unsigned generation = link_generation;
    // An outcome for a link that has since been closed or replaced only ends the poll.
    const auto current = [this, generation] {
        return generation == link_generation && link_open();
    };
    start_worker(
        [link, target] {
            const RegisterResult r = link->read_register(target);
            if (r.error)
                return JobResult::failure(QString::fromStdString(english_text(*r.error)));
            return JobResult::success(QVariant::fromValue(int(*r.value)));
        },
        [this, current](const QVariant &v) {
            if (current())
                poll_ok(v);
            else
                polling = false;
        },
        [this, current](const QString &e) {
            if (current())
                poll_fail(e);
            else
                polling = false;
        });
}

void MainWindow::poll_ok(const QVariant &) {
    polling = false;
    poll_failures = 0;
    set_conn_indicator("active");
}

void MainWindow::poll_fail(const QString &) {
    polling = false;
    poll_failures += 1;
    if (poll_failures >= 3)
        lose_connection();
    else
        set_conn_indicator("checking");
}

void MainWindow::lose_connection() {
    poll_timer->stop();
    if (client) {
        client->close();
        client.reset();
        ++link_generation;
    }
    ui.get<QPushButton>("btn_connect")->setText(tr("connect"));
    set_conn_indicator("lost");
    status(tr("lost_detail"), true);
}
