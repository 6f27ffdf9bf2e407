#pragma once

#include <QString>

#include <optional>
#include <string>

class QApplication;

// The window's own command-line options, taken as korvel-cli takes the same ones: --config FILE
// or --config=FILE, and --history URL or --history=URL, the last one given standing.
struct StartOptions {
    std::optional<std::string> config;  // the configuration file to read instead of the usual one
    bool config_without_value = false;  // --config was the last argument
    std::optional<std::string> history; // the record of saves, instead of KORVEL_HISTORY's
    bool history_without_value = false; // --history was the last argument
};

// Takes the window's options out of argv, up to a "--"; everything else (Qt's own options, such
// as -style or -platform) stays, in order, for QApplication.
StartOptions take_start_options(int &argc, char **argv);

// Why the window cannot start with these options, in `lang`, as korvel-cli words it: --config
// without a file, or naming nothing; --history without a location, or one that names no
// history. Empty when it can start. A file that is there but cannot
// be used still starts the window, which says why on its message bar as for its own file.
QString start_refusal(const StartOptions &options, const QString &lang);

// The language of the terminal's messages, as korvel-cli chooses it; Portuguese when the
// system's is none of the three.
QString terminal_language();

// The first thing main does: takes the options and applies them (use_config_file), or prints
// why it cannot start on stderr and gives the exit status (2, korvel-cli's for bad usage).
std::optional<int> apply_start_options(int &argc, char **argv);

// The application-wide look, settled before any widget exists: the Fusion style (replacing any
// style given on the command line) and style.qss from the resource directory when present.
void apply_look(QApplication &app);

// Before the application object exists, or they have no effect: usable at 150-200 %, drawn at
// the display's own factor (125 % and 150 % too, not rounded to whole numbers).
void enable_high_dpi();

// Before the application object exists: no OpenGL is loaded for the window, which does not use
// it, unless the environment asks for it.
void leave_opengl_unloaded();
