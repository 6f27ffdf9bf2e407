// Started from an installed layout in place of the program: the same start-up, then it prints
// what the operator would see of the files (as JSON) instead of running the event loop.
#include "app/paths.h"
#include "app/startup.h"
#include "device/port_list.h"
#include "window/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMetaObject>
#include <QSpinBox>
#include <QStyle>

#include <cstdio>

int main(int argc, char **argv) {
    if (const std::optional<int> refused = apply_start_options(argc, argv))
        return *refused;
    ensure_config();
    enable_high_dpi();
    leave_opengl_unloaded();
    QApplication app(argc, argv);
    apply_look(app);
    // The window lists the ports on its first turn: none of the machine's own.
    set_port_lister([] { return std::vector<PortEntry>{}; });
    MainWindow window;
    // The window's first turn of the event loop: its icon and its port list.
    QCoreApplication::processEvents();
    QLabel *logo = nullptr;
    for (QLabel *l : window.findChild<QWidget *>("Header")->findChildren<QLabel *>())
        if (l->objectName().isEmpty())
            logo = l;
    QJsonObject out;
    out["app_dir"] = QString::fromStdString(APP_DIR);
    out["config_path"] = QString::fromStdString(CONFIG_PATH);
    out["config_read"] = QString::fromStdString(active_config_path());
    out["style_sheet"] = !app.styleSheet().isEmpty();
    out["window_icon"] = !QApplication::windowIcon().isNull();
    out["gl_integration"] = QString::fromLocal8Bit(qgetenv("QT_XCB_GL_INTEGRATION"));
    // Under a style sheet the style in use wraps the base style; without it, the base shows.
    app.setStyleSheet(QString());
    out["style"] = app.style()->metaObject()->className();
    out["logo_image"] = logo && !logo->pixmap(Qt::ReturnByValue).isNull();
    out["types"] = window.ui().get<QComboBox>("combo_type")->count();
    out["baud"] = window.ui().get<QComboBox>("com_baud")->currentText();
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
