#pragma once

#include "app/paths.h"
#include "device/port_list.h"
#include "transmitter_fixture.h"
#include "window/main_window.h"
#include "window_seams.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QSettings>
#include <QString>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <memory>

// The transmitter's register map, in the window's type.
// The window's user settings (remembered gateways) and the history of saves in a folder of the
// test's own, never the user's: a developer's gateways would otherwise join the chooser and the
// search, and the tests' saves would join the developer's record. Set before main(), so that
// every window of the program (and every korvel-cli it starts) uses them; a history the test
// run was given (ctest's KORVEL_HISTORY) is kept.
struct IsolatedUserSettings {
    QTemporaryDir dir;
    IsolatedUserSettings() {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        if (!qEnvironmentVariableIsSet("KORVEL_HISTORY"))
            qputenv("KORVEL_HISTORY",
                    "sqlite:" + QDir(dir.path()).filePath("history.sqlite").toUtf8());
    }
};
inline const IsolatedUserSettings ISOLATED_USER_SETTINGS;

inline const QByteArray TRANSMITTER_CONFIG = TRANSMITTER_JSON;

// The window reads config.json beside the executable, as it does for the operator: each test
// writes the file it needs there before building a window.
inline void write_config(const QByteArray &json) {
    QFile f(QString::fromStdString(CONFIG_PATH));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(json);
}

inline void remove_config() {
    QFile::remove(QString::fromStdString(CONFIG_PATH));
}

// A port the tests list, in the window's own types.
struct PortInfo {
    QString name;
    QString description;
};

inline void list_ports(const QVector<PortInfo> &ports) {
    std::vector<PortEntry> entries;
    for (const PortInfo &p : ports)
        entries.push_back({p.name.toStdString(), p.description.toStdString()});
    set_port_lister([entries] { return entries; });
}

// A window as the config file and the port list stand now, after its first turn of the event
// loop: a window that is not shown lists its ports then.
inline std::unique_ptr<MainWindow> new_window() {
    auto w = std::make_unique<MainWindow>();
    QCoreApplication::processEvents();
    return w;
}

inline std::unique_ptr<MainWindow> make_window(const QByteArray &json,
                                               const QVector<PortInfo> &ports = {}) {
    write_config(json);
    list_ports(ports);
    return new_window();
}

// The application's look as the program sets it (Fusion and the style sheet), for the tests
// that judge what the operator sees; the plain look again afterwards.
class ProgramLook {
  public:
    ProgramLook() : font_(QApplication::font()) {
        QFile qss(QFileInfo(QStringLiteral(__FILE__)).dir().filePath("../resources/style.qss"));
        ok_ = qss.open(QIODevice::ReadOnly);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
    }
    ~ProgramLook() {
        qApp->setStyleSheet(QString());
        QApplication::setFont(font_);
    }
    bool ok() const { return ok_; }

  private:
    QFont font_;
    bool ok_ = false;
};
