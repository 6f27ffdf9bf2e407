#include "app/startup.h"
#include "window/main_window.h"

#include <QApplication>

int main(int argc, char **argv) {
    // config.json is provisioned once, by the window as it loads it.
    enable_high_dpi();
    leave_opengl_unloaded();
    QApplication app(argc, argv);
    apply_look(app);
    MainWindow window;
    window.show();
    return app.exec();
}
