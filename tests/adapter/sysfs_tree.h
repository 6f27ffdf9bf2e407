#pragma once

// A sysfs tree of a test's own, laid out as the kernel lays out a USB serial adapter's:
//
//   class/tty/NAME -> ../../devices/usb1/1-1/1-1:1.0/NAME/tty/NAME
//   devices/usb1/1-1/1-1:1.0/NAME/tty/NAME/device -> ../../../NAME   (the usb-serial device)
//   devices/usb1/1-1/1-1:1.0/NAME/driver -> ../../../../../bus/usb-serial/drivers/DRIVER
//   devices/usb1/1-1/1-1:1.0/NAME/latency_timer                       (only when given)

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <optional>

#include <unistd.h>

inline bool make_symlink(const QString &target, const QString &link) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
}

// Adds the tty NAME of an adapter on DRIVER; `timer` is latency_timer's text.
inline bool add_adapter_tty(const QString &root, const QString &name, const QString &driver,
                            const std::optional<QByteArray> &timer) {
    const QString interface = root + "/devices/usb1/1-1/1-1:1.0";
    const QString device = interface + "/" + name;
    const QString tty = device + "/tty/" + name;
    const QString drivers = root + "/bus/usb-serial/drivers";
    QDir d;
    if (!d.mkpath(tty) || !d.mkpath(drivers + "/" + driver) || !d.mkpath(root + "/class/tty"))
        return false;
    if (!make_symlink("../../../../../bus/usb-serial/drivers/" + driver, device + "/driver") ||
        !make_symlink("../../../" + name, tty + "/device") ||
        !make_symlink("../../devices/usb1/1-1/1-1:1.0/" + name + "/tty/" + name,
                      root + "/class/tty/" + name))
        return false;
    if (!timer)
        return true;
    QFile f(device + "/latency_timer");
    return f.open(QIODevice::WriteOnly) && f.write(*timer) == timer->size();
}
