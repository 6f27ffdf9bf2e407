#include "window/main_window.h"

#include "link/modbus_client.h"
#include "window/port_list.h"
#include "window/serial_worker.h"
#include "window/texts.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>

// The search's answer: where the transmitter answered, or an empty port when nowhere.
struct Found {
    QString port;
    int baud = 0;
};
Q_DECLARE_METATYPE(Found)

namespace {

// Every port at one rate before the next rate; the first answer wins.
JobResult search(const QStringList &ports, const std::vector<int> &bauds, int slave, int target,
                 const std::shared_ptr<const Json> &config,
                 const std::shared_ptr<std::atomic<bool>> &closing) {
    for (const int baud : bauds) {
        for (const QString &port : ports) {
            if (closing->load())
                return JobResult::success(QVariant::fromValue(Found{}));
            const auto framing = framing_of(*config);
            if (!framing.ok())
                return JobResult::failure(QString::fromStdString(framing.error));
            const Framing &f = *framing.value;
            ModbusRTU probe(port.toStdString(), baud, slave, f.parity, f.stopbits, f.bytesize, 0.4,
                            0);
            if (const auto &refused = probe.framing_error())
                return JobResult::failure(*refused);
            if (!probe.connect())
                continue;
            const RegisterResult r = probe.read_register(target);
            probe.close();
            if (!r.error)
                return JobResult::success(QVariant::fromValue(Found{port, baud}));
        }
    }
    return JobResult::success(QVariant::fromValue(Found{}));
}

} // namespace

void MainWindow::load_ports() {
    auto *combo = ui.get<QComboBox>("com_port");
    const QVector<PortInfo> ports = available_ports();
    combo->clear();
    for (const PortInfo &p : ports)
        combo->addItem(p.name, p.description);
    if (ports.isEmpty())
        return;
    const auto wanted = text_or(config, "port", "");
    if (!wanted.ok())
        return;
    const int at = combo->findText(QString::fromStdString(*wanted.value));
    if (at >= 0)
        combo->setCurrentIndex(at);
}

void MainWindow::detect_transmitter() {
    auto *button = ui.get<QPushButton>("btn_connect");
    auto *combo = ui.get<QComboBox>("com_port");
    if (combo->count() == 0) {
        button->setEnabled(true);
        return;
    }
    button->setEnabled(false);
    status(tr("detecting"));

    QStringList ports;
    for (int i = 0; i < combo->count(); ++i) {
        const QString text = (combo->itemText(i) + ' ' + combo->itemData(i).toString()).toLower();
        if (text.contains("bluetooth") || text.contains("bth"))
            continue;
        ports << combo->itemText(i);
    }
    const int slave = ui.get<QSpinBox>("spn_slave")->value();
    const auto address = reg("sensor_type");
    const int target = address.ok() ? *address.value : 0;
    std::vector<int> bauds{ui.get<QComboBox>("com_baud")->currentText().toInt()};
    for (const int b : BAUDRATES)
        if (std::find(bauds.begin(), bauds.end(), b) == bauds.end())
            bauds.push_back(b);

    // The job's own copy of the configuration: nothing is shared with the window.
    const auto cfg = std::make_shared<const Json>(config);
    const auto stop = closing;
    search_worker = start_worker([ports, bauds, slave, target, cfg,
                                  stop] { return search(ports, bauds, slave, target, cfg, stop); },
                                 [this](const QVariant &r) { detect_done(r); },
                                 [this](const JobFailure &e) { detect_fail(e); });
    detect_timer->start();
}

void MainWindow::_detect_watchdog() {
    // Tied to the search's own worker: a poll or read running at this moment says nothing.
    if (search_worker && search_worker->isRunning()) {
        ui.get<QPushButton>("btn_connect")->setEnabled(true);
        status(tr("not_found"), true);
    }
}

void MainWindow::detect_done(const QVariant &result) {
    ui.get<QPushButton>("btn_connect")->setEnabled(true);
    const Found found = result.value<Found>();
    if (found.port.isEmpty()) {
        status(tr("not_found"), true);
        return;
    }
    auto *ports = ui.get<QComboBox>("com_port");
    const int p = ports->findText(found.port);
    if (p >= 0)
        ports->setCurrentIndex(p);
    auto *bauds = ui.get<QComboBox>("com_baud");
    const int b = bauds->findText(QString::number(found.baud));
    if (b >= 0)
        bauds->setCurrentIndex(b);
    status(fill(tr("detected"), found.port));
}

void MainWindow::detect_fail(const JobFailure &error) {
    ui.get<QPushButton>("btn_connect")->setEnabled(true);
    status(failure_text(error), true);
}
