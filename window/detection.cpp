#include "window/main_window.h"
#include "window/widgets.h"

#include "device/port_list.h"
#include "device/search.h"
#include "link/endpoint.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/serial_worker.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>

#include <variant>

// The search's answer: where the transmitter answered, or what met it where it did not.
Q_DECLARE_METATYPE(SearchResult)

namespace {

JobResult search(const SearchPlan &plan, const std::shared_ptr<const Json> &config,
                 const std::shared_ptr<std::atomic<bool>> &closing, ProbeThreads &probes) {
    const SearchResult r = search_transmitter(plan, *config, *closing, probes);
    if (r.failure) {
        // A framing the configuration cannot give is shown as its own text; one the link
        // refuses, in the link's words at the moment it is shown.
        if (const auto *refusal = std::get_if<Refusal>(&*r.failure))
            return JobResult::failure(QString::fromStdString(config_issue_text(*refusal->issue)));
        return JobResult::failure(std::get<LinkError>(*r.failure));
    }
    return JobResult::success(QVariant::fromValue(r));
}

} // namespace

void MainWindow::load_ports() {
    auto *combo = controls.com_port;
    const QString before = combo->currentText();
    const std::vector<PortEntry> ports = available_ports();
    {
        const QSignalBlocker quiet(combo);
        combo->clear();
        for (const PortEntry &p : ports)
            combo->addItem(QString::fromStdString(p.name), QString::fromStdString(p.description));
        // The refresh is of the machine's serial ports: the gateways stay, and so does one
        // that was chosen.
        list_gateways();
        int at = is_network(before.toStdString()) ? combo->findText(before) : -1;
        if (at < 0) {
            const auto &wanted = config.port();
            if (wanted.ok())
                at = combo->findText(QString::fromStdString(*wanted.value));
        }
        if (at < 0 || at >= port_entries())
            at = port_entries() > 0 ? 0 : -1;
        combo->setCurrentIndex(at);
    }
    port_changed(combo->currentIndex());
}

void MainWindow::detect_transmitter() {
    // A slow first frame must not leave the search an empty list.
    finish_start();
    auto *button = controls.btn_connect;
    auto *combo = controls.com_port;
    if (port_entries() == 0) {
        button->setEnabled(true);
        return;
    }
    button->setEnabled(false);
    status([this] { return say("detecting"); });

    std::vector<PortEntry> listed;
    std::vector<std::string> remembered;
    for (int i = 0; i < port_entries(); ++i) {
        const std::string name = combo->itemText(i).toStdString();
        if (port_kind(i) == PortKind::gateway)
            remembered.push_back(name);
        else
            listed.push_back({name, combo->itemData(i).toString().toStdString()});
    }
    SearchPlan plan = plan_search(listed, controls.com_baud->currentText().toInt(),
                                  controls.spn_slave->value(), config_load.config, remembered);
    plan.tap = search_tap();

    // The job's own copy of the configuration: nothing is shared with the window.
    const auto cfg = std::make_shared<const Json>(config_load.config);
    const auto stop = closing;
    // The window outlives the job, and joins the probes it leaves running when it goes.
    ProbeThreads *const probes = &search_probes;
    search_worker =
        start_worker([plan, cfg, stop, probes] { return search(plan, cfg, stop, *probes); },
                     [this](const QVariant &r) { detect_done(r); },
                     [this](const JobFailure &e) { detect_fail(e); });
    detect_timer->start();
}

void MainWindow::detect_watchdog() {
    // Tied to the search's own worker: a poll or read running at this moment says nothing.
    if (search_worker && search_worker->isRunning()) {
        controls.btn_connect->setEnabled(true);
        status([this] { return say("not_found"); }, true);
    }
}

void MainWindow::detect_done(const QVariant &result) {
    controls.btn_connect->setEnabled(true);
    const SearchResult r = result.value<SearchResult>();
    if (!r.found) {
        // Ports that refused to open say why, and what to do.
        status([this, r] { return search_failed_text(r, lang); }, true);
        return;
    }
    const Found found = *r.found;
    auto *ports = controls.com_port;
    const QString port = QString::fromStdString(found.port);
    const int p = ports->findText(port);
    if (p >= 0)
        ports->setCurrentIndex(p);
    auto *bauds = controls.com_baud;
    const int b = bauds->findText(QString::number(found.baud));
    if (b >= 0)
        bauds->setCurrentIndex(b);
    // Behind a gateway the transmitter answered at no rate of this computer's.
    const char *said = is_network(found.port) ? "detected_gateway" : "detected";
    status([this, port, said] { return fill(say(said), port); });
}

void MainWindow::detect_fail(const JobFailure &error) {
    controls.btn_connect->setEnabled(true);
    status([this, error] { return failure_text(error); }, true);
}
