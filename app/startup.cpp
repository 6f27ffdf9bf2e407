#include "app/startup.h"

#include "app/paths.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

void enable_high_dpi() {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Qt 5 rounds the factor by default, so 150 % would be drawn at 200 %.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void leave_opengl_unloaded() {
    // The window is drawn by the CPU alone. On X11 Qt would still load OpenGL (Mesa, and its
    // LLVM) for every window, in case it later holds an OpenGL widget: about half the start
    // and 50 MB. A choice made in the environment stands.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

void apply_look(QApplication &app) {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    if (!path_exists(STYLE_PATH))
        return;
    QFile qss(QString::fromStdString(STYLE_PATH));
    // An unreadable sheet is treated like a missing one: the plain Fusion look.
    if (qss.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(qss.readAll()));
}
