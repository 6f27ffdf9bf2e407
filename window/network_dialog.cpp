/*
 * Builds a dialog in which the operator spells a network gateway by kind, host and port, and keeps
 * OK enabled just while parse_endpoint() takes what they spell. An edit of the host or port ends
 * in check(), which joins the fields through spelt(), has the result parsed, and sets both the OK
 * button and the problem text. A change of kind passes through kind_changed() first, which may
 * fill or clear the port; port_prefilled_ tells it whether the number there is the dialog's own.
 */
#include "window/network_dialog.h"

#include "texts/catalogue.h"
#include "window/widgets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

template <typename W> W *named(W *w, const char *name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

// A host as the operator types an IPv6 address, without brackets, in the brackets a port name
// needs around it.
QString bracketed(const QString &host) {
    // A colon marks a bare IPv6 address: fe80::1 becomes [fe80::1], which keeps its colons apart
    // from the one spelt() puts before the port. A host typed as gw:502 is bracketed whole too,
    // not split.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

const char *scheme_of(Reach reach) {
    return reach == Reach::rtu_over_tcp ? RTU_OVER_TCP_SCHEME : MODBUS_TCP_SCHEME;
}

} // namespace

NetworkDialog::NetworkDialog(const QString &lang, const QString &current, QWidget *parent)
    : QDialog(parent), current_(current), lang_(lang) {
    setObjectName(QStringLiteral("NetworkDialog"));
    const auto enrol = [this](const char *key, auto *widget) {
        registry_.add(QLatin1String(key), widget);
        return widget;
    };
    kind_ = enrol("net_kind", named(new QComboBox, "netKind"));
    // The texts stay empty until apply_language() sets them by index, so the order here must match
    // the one there; the rest of the code goes by the Reach in the item's data.
    kind_->addItem(QString(), int(Reach::modbus_tcp));
    kind_->addItem(QString(), int(Reach::rtu_over_tcp));
    host_ = enrol("net_host", named(new QLineEdit, "netHost"));
    // Room for an address in full, or a plant's usual host name.
    host_->setMinimumWidth(
        host_->fontMetrics().horizontalAdvance(QStringLiteral("gateway-01.plant.local")) + 16);
    host_->setPlaceholderText(QStringLiteral("192.168.0.10"));
    port_ = enrol("net_port", named(new QLineEdit, "netPort"));
    // The highest TCP port, 65535, has five digits; whether the text is a port at all is left to
    // parse_endpoint().
    port_->setMaxLength(5);
    port_->setMaximumWidth(port_->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) +
                           16);
    kind_label_ = new QLabel;
    host_label_ = new QLabel;
    port_label_ = new QLabel;
    form_ = new QFormLayout;
    form_->addRow(kind_label_, kind_);
    form_->addRow(host_label_, host_);
    form_->addRow(port_label_, port_);

    problem_ = enrol("net_problem", named(new LineLabel, "netProblem"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color:#c00;"));
    QSizePolicy wraps = problem_->sizePolicy();
    // Ignored horizontally, a long text wraps within the width the other rows give and does not
    // widen the dialog.
    wraps.setHorizontalPolicy(QSizePolicy::Ignored);
    problem_->setSizePolicy(wraps);
    insecure_ = enrol("net_insecure", named(new QLabel, "netInsecure"));
    insecure_->setWordWrap(true);
    insecure_->setStyleSheet(QStringLiteral("color:#555;"));
    insecure_->setSizePolicy(wraps);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    enrol("net_ok", buttons_->button(QDialogButtonBox::Ok));
    enrol("net_cancel", buttons_->button(QDialogButtonBox::Cancel));
    remove_ = enrol("net_remove", named(new QPushButton, "btnNetRemove"));
    remove_->setVisible(!current_.isEmpty());

    // The widgets above were made without a parent; this layout makes them the dialog's children,
    // deleted with it.
    auto *column = new QVBoxLayout(this);
    column->addLayout(form_);
    column->addWidget(problem_);
    // Remove on a row of its own, under the fields it forgets, away from OK and Cancel: it is
    // no way to close the dialog, and no click meant for OK may land on it.
    auto *removal = new QHBoxLayout;
    removal->addWidget(remove_);
    removal->addStretch(1);
    column->addLayout(removal);
    column->addWidget(insecure_);
    column->addWidget(buttons_);

    // Started from the gateway chosen now, so that a second one beside it is one field away.
    const std::optional<Endpoint> start = parse_endpoint(current_.toStdString());
    if (start) {
        kind_->setCurrentIndex(kind_->findData(int(start->reach)));
        host_->setText(QString::fromStdString(start->host));
        port_->setText(QString::number(start->port));
    } else {
        port_->setText(QString::number(MODBUS_TCP_PORT));
        port_prefilled_ = true;
    }

    connect(kind_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { kind_changed(); });
    connect(host_, &QLineEdit::textChanged, this, [this] { check(); });
    // textEdited comes from the operator's typing, not from setText() or clear(), so the dialog's
    // own fills leave the flag alone.
    connect(port_, &QLineEdit::textEdited, this, [this] { port_prefilled_ = false; });
    connect(port_, &QLineEdit::textChanged, this, [this] { check(); });
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A result code apart from Accepted and Rejected; what the fields hold plays no part, since
    // current_ is what gets forgotten.
    connect(remove_, &QPushButton::clicked, this, [this] { done(Removed); });
    // The fields were filled before the signals were connected, so this call also does the first
    // kind_changed() and check().
    apply_language(lang);
    host_->setFocus();
}

QString NetworkDialog::say(const char *key) const {
    return catalogue_text(lang_, QLatin1String(key));
}

void NetworkDialog::apply_language(const QString &lang) {
    lang_ = lang;
    setWindowTitle(say("net_title"));
    kind_label_->setText(say("net_kind"));
    host_label_->setText(say("net_host"));
    port_label_->setText(say("net_port"));
    kind_->setItemText(0, say("net_modbus_tcp"));
    kind_->setItemText(1, say("net_rtu_over_tcp"));
    remove_->setText(fill(say("net_remove"), current_));
    insecure_->setText(say("net_insecure"));
    // The port's placeholder and the problem text are worded in there, so they change language
    // too.
    kind_changed();
}

std::string NetworkDialog::spelt(const QString &port) const {
    const Reach reach = Reach(kind_->currentData().toInt());
    QString name = QLatin1String(scheme_of(reach)) + bracketed(host_->text().trimmed());
    if (!port.isEmpty())
        name += QLatin1Char(':') + port;
    return name.toStdString();
}

void NetworkDialog::kind_changed() {
    const bool rtu = Reach(kind_->currentData().toInt()) == Reach::rtu_over_tcp;
    // Modbus TCP has its port, 502; a serial device server has none that all of them use.
    if (rtu && port_prefilled_) {
        port_->clear();
        port_prefilled_ = false;
    } else if (!rtu && port_->text().trimmed().isEmpty()) {
        port_->setText(QString::number(MODBUS_TCP_PORT));
        port_prefilled_ = true;
    }
    port_->setPlaceholderText(rtu ? say("net_port_required") : QString());
    check();
}

std::optional<Endpoint> NetworkDialog::endpoint() const {
    return parse_endpoint(spelt(port_->text().trimmed()));
}

QString NetworkDialog::gateway() const {
    const std::optional<Endpoint> e = endpoint();
    // Named by endpoint_name() rather than as typed, because the main window finds duplicates by
    // comparing these names.
    return e ? QString::fromStdString(endpoint_name(*e)) : QString();
}

QString NetworkDialog::problem() const {
    const QString host = host_->text().trimmed();
    const QString port = port_->text().trimmed();
    if (host.isEmpty() || endpoint())
        return QString();
    // Each part judged on its own by the same rule, so that the text names the one at fault.
    if (!parse_endpoint(std::string(MODBUS_TCP_SCHEME) + bracketed(host).toStdString()))
        return fill(say("net_bad_host"), host);
    // Reached once the host has passed without a port, so the fault left is the port's.
    if (port.isEmpty())
        return say("net_need_port");
    return fill(say("net_bad_port"), port);
}

void NetworkDialog::check() {
    // Asks endpoint() and not problem(), which is also empty while no host is typed, when OK must
    // stay off.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(endpoint().has_value());
    problem_->setText(problem());
}
