#pragma once

#include "link/endpoint.h"
#include "window/widget_registry.h"

#include <QDialog>
#include <QString>

#include <optional>

class LineLabel;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The gateway the operator types: how it passes the requests on (Modbus TCP, or the RTU frames
// themselves over TCP), its host and its TCP port. OK is offered only while link/endpoint.h
// takes the three as a port name; what it does not take is said under the fields.
class NetworkDialog : public QDialog {
    Q_OBJECT
  public:
    // The result of a dialog closed with "Remove": the operator asked to forget `current`.
    static constexpr int Removed = 2;

    // `current`: the gateway chosen in the window now, if one is (empty otherwise): the fields
    // start from it, and it is the one "Remove" forgets.
    NetworkDialog(const QString &lang, const QString &current, QWidget *parent);

    // The gateway the fields name, when the link takes it.
    std::optional<Endpoint> endpoint() const;
    // Its one name, as the chooser shows it (empty when the fields name none).
    QString gateway() const;
    const QString &current() const { return current_; }

    void apply_language(const QString &lang);
    // Every widget under the key the window's tests know it by.
    const WidgetRegistry &ui() const { return registry_; }

  private:
    QString say(const char *key) const;
    // The port name the fields spell, for link/endpoint.h to judge.
    std::string spelt(const QString &port) const;
    void kind_changed();
    void check();
    // What the fields hold that is no gateway, in the operator's words; empty when they name
    // one, or when nothing was typed yet.
    QString problem() const;

    const QString current_;
    QString lang_;
    WidgetRegistry registry_;
    QFormLayout *form_ = nullptr;
    QLabel *kind_label_ = nullptr;
    QLabel *host_label_ = nullptr;
    QLabel *port_label_ = nullptr;
    QComboBox *kind_ = nullptr;
    QLineEdit *host_ = nullptr;
    QLineEdit *port_ = nullptr;
    LineLabel *problem_ = nullptr;
    QLabel *insecure_ = nullptr;
    QDialogButtonBox *buttons_ = nullptr;
    QPushButton *remove_ = nullptr;
    // The port field holds the 502 the dialog put there, not a number the operator typed.
    bool port_prefilled_ = false;
};
