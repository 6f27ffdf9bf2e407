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
    // The program's data folder (where the record of saves is kept) is korvel-cli's, whatever
    // the executable is called: both name it APP_NAME.
    QCoreApplication::setApplicationName(QStringLiteral(APP_NAME));
    apply_look(app);
    MainWindow window;
    window.show();
    return app.exec();
}
