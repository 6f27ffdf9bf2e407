// korvel-cli: the window's operations on the transmitter, for benches and scripts.

#include "base/system_text.h"
#include "cli/commands.h"
#include "cli/history.h"
#include "cli/scan.h"
#include "cli/texts.h"
#include "cli/trace.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::vector<std::string> arguments(int argc, char **argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    // The narrow argv is in the ANSI code page; the wide one holds every name as typed.
    (void)argv;
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; wide && i < n; ++i) {
        out.push_back(utf8_of(wide[i]));
    }
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i)
        out.emplace_back(argv[i]);
#endif
    (void)argc;
    return out;
}

int run(const Args &args, Output &out) {
    if (args.version) {
        if (out.json())
            out.object(Json{{"program", "korvel-cli"}, {"version", APP_VERSION}});
        else
            out.line("korvel-cli " APP_VERSION);
        return EXIT_DONE;
    }
    if (args.help || args.command.empty()) {
        const std::string key = args.command.empty() ? "help" : "help_" + args.command;
        if (args.help) {
            out.text(say(out.lang(), key, {offered_rates()}));
            return EXIT_DONE;
        }
        std::fputs(text(out.lang(), "help").c_str(), stderr);
        return EXIT_USAGE;
    }
    Json config;
    if (const auto exit = load_configuration(args, out, config))
        return *exit;
    // Opened by the command once its checks have passed.
    const auto trace = Trace::make(args, out);
    Context c{args, out, std::move(config), trace->tap(), trace};
    const int exit = args.command == "ports"         ? run_ports(c)
                     : args.command == "find"        ? run_find(c)
                     : args.command == "read"        ? run_read(c)
                     : args.command == "write"       ? run_write(c)
                     : args.command == "watch"       ? run_watch(c)
                     : args.command == "doctor"      ? run_doctor(c)
                     : args.command == "scan"        ? run_scan(c)
                     : args.command == "history"     ? run_history(c)
                     : args.command == "certificate" ? run_certificate(c)
                                                     : run_batch(c);
    // A trace that lost frames fails the command as lost results do; the trace said why.
    return trace->failed() && exit == EXIT_DONE ? EXIT_FAILED : exit;
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8); // "°C" and names as they are
#else
    // A file grown to its size limit is a failed write, taken back and told, not the end of
    // the process in the middle of a report record. A reader that went away (`| head -1`) is
    // a failed write too: the save under way ends its three writes, and the command fails.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The window's name, so that both programs find the one history in the data folder.
    QCoreApplication::setApplicationName(QStringLiteral(APP_NAME));
    name_the_program_on_record();
    const Parsed parsed = parse_args(arguments(argc, argv));
    const Args &args = parsed.args;
    Output out(args.lang.value_or(system_language()), args.json);
    const int exit = parsed.error ? report_usage(out, *parsed.error) : run(args, out);
    // Results that did not reach their reader are a failure of the command, whatever it did.
    if (const auto err = out.output_failure()) {
        out.error(say(out.lang(), "stdout_failed", {errno_text(*err)}));
        return exit == EXIT_DONE ? EXIT_FAILED : exit;
    }
    return exit;
}
