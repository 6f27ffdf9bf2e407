#include "window/main_window.h"

#include "link/endpoint.h"
#include "texts/catalogue.h"
#include "window/network_dialog.h"
#include "window/port_chooser.h"
#include "window/user_settings.h"

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QSignalBlocker>

namespace {
// What an entry of the chooser is, beside its text (its data is the port's description).
constexpr int KIND_ROLE = Qt::UserRole + 1;
} // namespace

MainWindow::PortKind MainWindow::port_kind(int index) const {
    const QVariant kind = controls.com_port->itemData(index, KIND_ROLE);
    return kind.isValid() ? PortKind(kind.toInt()) : PortKind::serial;
}

int MainWindow::port_entries() const {
    const int n = controls.com_port->count();
    return n > 0 && port_kind(n - 1) == PortKind::add_gateway ? n - 1 : n;
}

void MainWindow::list_gateways() {
    auto *combo = controls.com_port;
    int first = 0;
    while (first < combo->count() && port_kind(first) == PortKind::serial)
        ++first;
    while (combo->count() > first)
        combo->removeItem(first);
    for (const QString &g : gateways) {
        combo->addItem(g, QString());
        combo->setItemData(combo->count() - 1, int(PortKind::gateway), KIND_ROLE);
    }
    // An action rather than a port: set apart by its slant.
    combo->addItem(say("net_entry"), QString());
    const int entry = combo->count() - 1;
    combo->setItemData(entry, int(PortKind::add_gateway), KIND_ROLE);
    QFont slanted = combo->font();
    slanted.setItalic(true);
    combo->setItemData(entry, slanted, Qt::FontRole);

    // Wide enough for the names listed, in the chooser's own unit (its widest letter): a
    // gateway's host and port are what tell one from another. Up to a usual gateway's name,
    // so that a long host name cannot widen the window past a laptop's screen: a longer one
    // is shown with its middle left out (window/port_chooser.h), and whole in the tip.
    const QFontMetrics metrics = combo->fontMetrics();
    const int letter = qMax(1, metrics.horizontalAdvance(QLatin1Char('X')));
    const int cap = metrics.horizontalAdvance(QStringLiteral("tcp://192.168.100.200:502"));
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = qMax(widest, qMin(cap, metrics.horizontalAdvance(combo->itemText(i))));
    combo->setMinimumContentsLength(qMax(MIN_PORT_LETTERS, (widest + letter - 1) / letter));
}

void MainWindow::port_changed(int index) {
    if (index >= 0 && port_kind(index) == PortKind::add_gateway)
        return;
    chosen_port = index < 0 ? QString() : controls.com_port->itemText(index);
    // A gateway's serial side runs at the rate set in the gateway: the window has none to give.
    const bool network = is_network(chosen_port.toStdString());
    controls.com_baud->setEnabled(!network);
    controls.com_baud->setToolTip(network ? say("baud_gateway") : QString());
    controls.com_port->setToolTip(network ? chosen_port : QString());
}

void MainWindow::port_activated(int index) {
    if (port_kind(index) != PortKind::add_gateway)
        return;
    // The chooser never rests on the entry: it shows the port chosen before while the dialog
    // is up, and stays there when it is cancelled.
    auto *combo = controls.com_port;
    {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(chosen_port.isEmpty() ? -1 : combo->findText(chosen_port));
    }
    open_network_dialog();
}

void MainWindow::open_network_dialog() {
    if (network_dialog) {
        network_dialog->raise();
        network_dialog->activateWindow();
        return;
    }
    const int at = controls.com_port->currentIndex();
    const QString current =
        at >= 0 && port_kind(at) == PortKind::gateway ? controls.com_port->itemText(at) : QString();
    auto *dialog = new NetworkDialog(lang, current, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    network_dialog = dialog;
    connect(dialog, &QDialog::finished, this,
            [this, dialog](int result) { network_dialog_done(dialog, result); });
    // Window-modal, without a nested event loop: the window's jobs go on meanwhile.
    dialog->open();
}

void MainWindow::network_dialog_done(NetworkDialog *dialog, int result) {
    // Gone from the operator's sight, deleted at the event loop's next turn: the next pick of
    // the entry opens a new one.
    network_dialog = nullptr;
    if (result == QDialog::Accepted && !dialog->gateway().isEmpty())
        add_gateway(dialog->gateway());
    else if (result == NetworkDialog::Removed)
        remove_gateway(dialog->current());
}

void MainWindow::add_gateway(const QString &name) {
    if (!gateways.contains(name)) {
        gateways << name;
        remember_gateways(gateways);
    }
    auto *combo = controls.com_port;
    {
        const QSignalBlocker quiet(combo);
        list_gateways();
        combo->setCurrentIndex(combo->findText(name));
    }
    port_changed(combo->currentIndex());
}

void MainWindow::remove_gateway(const QString &name) {
    gateways.removeAll(name);
    remember_gateways(gateways);
    // A link open on it stays open until Disconnect: forgetting a gateway is no Disconnect.
    auto *combo = controls.com_port;
    const QString shown = combo->currentText();
    {
        const QSignalBlocker quiet(combo);
        list_gateways();
        const int kept = shown == name ? -1 : combo->findText(shown);
        combo->setCurrentIndex(kept >= 0 ? kept : port_entries() > 0 ? 0 : -1);
    }
    port_changed(combo->currentIndex());
}
