#include "app/startup.h"
#include "window/main_window.h"

#include <QApplication>

int main(int argc, char **argv) {
    // --config FILE, as korvel-cli takes it; Qt's own options are left for QApplication.
    if (const std::optional<int> refused = apply_start_options(argc, argv))
        return *refused;
    // config.json is provisioned once, by the window as it loads it.
    enable_high_dpi();
    leave_opengl_unloaded();
    QApplication app(argc, argv);
    apply_look(app);
    MainWindow window;
    window.show();
    return app.exec();
}
