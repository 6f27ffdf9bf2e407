#include "window/port_list.h"

#include <QSerialPortInfo>

namespace {
std::function<QVector<PortInfo>()> &lister() {
    static std::function<QVector<PortInfo>()> fn;
    return fn;
}
} // namespace

QVector<PortInfo> available_ports() {
    if (lister())
        return lister()();
    QVector<PortInfo> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        // "COM3": what the operator knows and what the link opens.
        const QString name = info.portName();
#else
        // "/dev/ttyUSB0": the device path that the link opens.
        const QString name = info.systemLocation();
#endif
        ports.push_back({name, info.description()});
    }
    return ports;
}

void set_port_lister(std::function<QVector<PortInfo>()> fn) {
    lister() = std::move(fn);
}
