#include "device/port_list.h"

#include <QSerialPortInfo>

namespace {
std::function<std::vector<PortEntry>()> &lister() {
    static std::function<std::vector<PortEntry>()> fn;
    return fn;
}
} // namespace

std::vector<PortEntry> available_ports() {
    if (lister())
        return lister()();
    std::vector<PortEntry> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        // "COM3": what the operator knows and what the link opens.
        const QString name = info.portName();
#else
        // "/dev/ttyUSB0": the device path that the link opens.
        const QString name = info.systemLocation();
#endif
        ports.push_back({name.toStdString(), info.description().toStdString()});
    }
    return ports;
}

void set_port_lister(std::function<std::vector<PortEntry>()> fn) {
    lister() = std::move(fn);
}
