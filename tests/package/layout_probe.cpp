// Started from an installed layout in place of the program: the same start-up, then it prints
// what the operator would see of the files (as JSON) instead of running the event loop.
#include "app/paths.h"
#include "app/startup.h"
#include "window/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSpinBox>
#include <QMetaObject>
#include <QStyle>

#include <cstdio>

int main(int argc, char **argv) {
    ensure_config();
    enable_high_dpi();
    QApplication app(argc, argv);
    apply_look(app);
    MainWindow window;
    QLabel *logo = nullptr;
    for (QLabel *l : window.findChild<QWidget *>("Header")->findChildren<QLabel *>())
        if (l->objectName().isEmpty())
            logo = l;
    QJsonObject out;
    out["app_dir"] = QString::fromStdString(APP_DIR);
    out["config_path"] = QString::fromStdString(CONFIG_PATH);
    out["style_sheet"] = !app.styleSheet().isEmpty();
    // Under a style sheet the style in use wraps the base style; without it, the base shows.
    app.setStyleSheet(QString());
    out["style"] = app.style()->metaObject()->className();
    out["logo_image"] = logo && !logo->pixmap(Qt::ReturnByValue).isNull();
    out["types"] = window.ui.get<QComboBox>("combo_type")->count();
    out["baud"] = window.ui.get<QComboBox>("com_baud")->currentText();
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
