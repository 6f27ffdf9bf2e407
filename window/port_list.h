#pragma once

#include <QString>
#include <QVector>

#include <functional>

struct PortInfo {
    QString name;        // the name under which the port is opened
    QString description; // may be empty
};

// The machine's serial ports, in the platform's order.
QVector<PortInfo> available_ports();

// Tests list pseudo-terminals in place of the machine's ports; an empty function restores the
// platform's enumeration.
void set_port_lister(std::function<QVector<PortInfo>()> lister);
