#include "app/startup.h"

#include "app/paths.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/history_keeper.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QStyleFactory>

#include <cstdio>
#include <cstring>

StartOptions take_start_options(int &argc, char **argv) {
    StartOptions options;
    // Each option with its value, in either form ("--config FILE", "--config=FILE").
    struct Option {
        const char *name;
        std::optional<std::string> &value;
        bool &without_value;
    };
    const Option known[] = {{"--config", options.config, options.config_without_value},
                            {"--history", options.history, options.history_without_value}};
    int kept = argc > 0 ? 1 : 0;
    int i = kept;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char *arg = argv[i];
        bool taken = false;
        for (const Option &o : known) {
            const size_t n = std::strlen(o.name);
            if (std::strncmp(arg, o.name, n) == 0 && arg[n] == '=') {
                o.value = std::string(arg + n + 1);
                o.without_value = false;
            } else if (std::strcmp(arg, o.name) == 0) {
                if (i + 1 < argc) {
                    o.value = std::string(argv[++i]);
                    o.without_value = false;
                } else {
                    o.without_value = true;
                }
            } else {
                continue;
            }
            taken = true;
            break;
        }
        if (!taken)
            argv[kept++] = argv[i];
    }
    for (; i < argc; ++i)
        argv[kept++] = argv[i];
    if (kept < argc)
        argv[kept] = nullptr; // argv[argc] is a null pointer, as the system's was
    argc = kept;
    return options;
}

QString start_refusal(const StartOptions &options, const QString &lang) {
    const QString option = QStringLiteral("--config");
    if (options.config_without_value)
        return fill(catalogue_text(lang, QStringLiteral("missing_value")), option);
    if (options.history_without_value)
        return fill(catalogue_text(lang, QStringLiteral("missing_value")),
                    QStringLiteral("--history"));
    if (options.history) {
        const QString refused = history_url_refusal(*options.history, lang);
        if (!refused.isEmpty())
            return QStringLiteral("--history: ") + refused;
    }
    if (!options.config || path_exists(*options.config))
        return QString();
    ConfigLoad missing;
    missing.problem = ConfigProblem::missing;
    missing.path = *options.config;
    return fill_all(
        catalogue_text(lang, QStringLiteral("config_unusable")),
        {QString::fromStdString(*options.config), config_problem_reason(missing, lang)});
}

QString terminal_language() {
    // The language of messages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG on Unix), not of numbers.
    const QStringList ui = QLocale::system().uiLanguages();
    const QString code = (ui.isEmpty() ? QLocale::system().name() : ui.first()).left(2);
    for (const Language &l : LANGUAGES)
        if (code == QLatin1String(l.code))
            return code;
    return QStringLiteral("pt");
}

std::optional<int> apply_start_options(int &argc, char **argv) {
    const StartOptions options = take_start_options(argc, argv);
    const QString refusal = start_refusal(options, terminal_language());
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
        return 2;
    }
    if (options.config)
        use_config_file(*options.config);
    if (options.history)
        use_history_url(*options.history);
    return std::nullopt;
}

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
