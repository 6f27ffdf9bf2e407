#include "app/startup.h"

#include "app/paths.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QStyleFactory>

void enable_high_dpi() {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Qt 5 rounds the factor by default, so 150 % would be drawn at 200 %.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void apply_look(QApplication &app) {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
#ifndef _WIN32
    // Windows takes the executable's own icon resource for every window.
    // Decoded at a title bar's size: scaling the large image later would start Qt's thread
    // pool at every start.
    const std::string icon = join_path(APP_DIR, "logo_icon.png");
    if (path_exists(icon)) {
        QImageReader reader(QString::fromStdString(icon));
        reader.setScaledSize(QSize(64, 64));
        const QImage image = reader.read();
        if (!image.isNull())
            QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    }
#endif
    if (!path_exists(STYLE_PATH))
        return;
    QFile qss(QString::fromStdString(STYLE_PATH));
    // An unreadable sheet is treated like a missing one: the plain Fusion look.
    if (qss.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(qss.readAll()));
}
