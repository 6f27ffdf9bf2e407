#include "app/paths.h"
#include "window/main_window.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

int main(int argc, char **argv) {
    ensure_config();
    // Before the application object exists, or they have no effect: usable at 150-200 %.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    if (path_exists(STYLE_PATH)) {
        QFile qss(QString::fromStdString(STYLE_PATH));
        if (qss.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(qss.readAll()));
    }
    MainWindow window;
    window.show();
    return app.exec();
}
