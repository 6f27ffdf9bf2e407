#include "device/port_list.h"

#include "base/text.h"

#include <QSerialPortInfo>

#include <algorithm>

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
    // As the operator counts them: COM3 before COM12, whatever order the system gives.
    std::stable_sort(ports.begin(), ports.end(), [](const PortEntry &a, const PortEntry &b) {
        return natural_less(a.name, b.name);
    });
    return ports;
}

void set_port_lister(std::function<std::vector<PortEntry>()> fn) {
    lister() = std::move(fn);
}
