/*
 * Gives the commands their common ground: catching signals, reporting failures, starting outputs,
 * loading the configuration, and turning arguments into ports, rates and ids. A failure is told
 * either as text in the user's language or as JSON with a fixed English kind, and the function
 * that reports it also yields the exit status. That is EXIT_USAGE for what was refused and
 * EXIT_FAILED for a failure of the line. An empty optional means "go on" from the functions that
 * check or start something, but "not usable" from those that parse a value or list ports. The
 * interrupt flag and signal are shared by the whole process, set by the handlers and polled by the
 * commands.
 */
#include "cli/common.h"

#include "app/paths.h"
#include "base/text.h"
#include "cli/files.h"
#include "cli/texts.h"
#include "cli/trace.h"
#include "device/connection.h"
#include "device/port_list.h"
#include "device/rules.h"
#include "link/endpoint.h"
#include "link/port_identity.h"
#include "texts/failure_texts.h"

#include <QFile>
#include <QString>

#include <charconv>
#include <cmath>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Atomic because it is set from a signal handler, or on Windows from another thread, while the
// commands poll it.
std::atomic<bool> interrupt_flag{false};
std::atomic<int> interrupt_signal{0}; // the first signal that came

// The exchange succeeds only while the stored signal is 0: a SIGTERM after a SIGINT leaves SIGINT
// in place, and the exit status with it. The signal is stored before the flag, so whoever sees the
// flag set finds the signal too. A handler may do very little, hence nothing but atomics here.
extern "C" void on_interrupt(int signal) {
    int none = 0;
    interrupt_signal.compare_exchange_strong(none, signal);
    interrupt_flag.store(true);
}

#ifdef _WIN32
// Runs on a thread of its own that the system starts. Closing the console, logging off and
// shutting down end the process once this returns: it waits instead, and the process ends
// as the command does (or when the system stops waiting).
BOOL WINAPI on_console_event(DWORD event) {
    // Every console event is recorded as SIGINT, so closing the console gives the same exit status
    // as Ctrl-C.
    on_interrupt(SIGINT);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    Sleep(INFINITE);
    return TRUE;
}
#endif

// These names are the "kind" that scripts read in JSON, so changing one changes the output format.
// The switch has no default, which lets a compiler warn about an enumerator left out; such a value
// would come out as "link".
const char *failure_name(LinkFailure kind) {
    switch (kind) {
    case LinkFailure::timeout:
        return "timeout";
    case LinkFailure::bad_crc:
        return "bad_crc";
    case LinkFailure::bad_data:
        return "bad_data";
    case LinkFailure::wrong_slave:
        return "wrong_slave";
    case LinkFailure::exception:
        return "exception";
    case LinkFailure::port:
        return "port";
    case LinkFailure::closed:
        return "closed";
    case LinkFailure::no_register:
        return "no_register";
    case LinkFailure::bad_address:
        return "bad_address";
    case LinkFailure::bad_count:
        return "bad_count";
    case LinkFailure::bad_value:
        return "bad_value";
    case LinkFailure::bad_slave:
        return "bad_slave";
    case LinkFailure::bad_baudrate:
        return "bad_baudrate";
    case LinkFailure::bad_parity:
        return "bad_parity";
    case LinkFailure::bad_stopbits:
        return "bad_stopbits";
    case LinkFailure::bad_bytesize:
        return "bad_bytesize";
    case LinkFailure::bad_timeout:
        return "bad_timeout";
    case LinkFailure::bad_retries:
        return "bad_retries";
    case LinkFailure::port_in_use:
        return "port_in_use";
    case LinkFailure::open_failed:
        return "open_failed";
    case LinkFailure::bad_endpoint:
        return "bad_endpoint";
    case LinkFailure::name_not_resolved:
        return "name_not_resolved";
    case LinkFailure::connection_refused:
        return "connection_refused";
    case LinkFailure::no_route:
        return "no_route";
    case LinkFailure::connect_timeout:
        return "connect_timeout";
    case LinkFailure::connection_closed:
        return "connection_closed";
    case LinkFailure::other_framing:
        return "other_framing";
    case LinkFailure::gateway_broadcast:
        return "gateway_broadcast";
    }
    return "link";
}

// The "reason" of a refusal in JSON, built like failure_name(), with "refused" for a value outside
// the cases.
const char *refusal_name(Refused kind) {
    switch (kind) {
    case Refused::address:
        return "address";
    case Refused::config:
        return "config";
    case Refused::type_code:
        return "type_code";
    case Refused::range:
        return "range";
    case Refused::limits:
        return "limits";
    }
    return "refused";
}

} // namespace

std::atomic<bool> &interrupted() {
    return interrupt_flag;
}

// From this call on, the signals no longer end the process by themselves, so a command that calls
// it has to poll interrupted().
void catch_interrupts() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
#else
    // Restarted calls: a write to the port that a signal cuts short goes on, not half sent.
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART;
    // The empty mask blocks no other signal while the handler runs, so a SIGTERM may cut into a
    // SIGINT's handler; the compare-and-exchange there still keeps a single signal.
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
#endif
}

// Goes by the first signal that came. The default covers SIGINT and also the case where none was
// stored.
int interrupted_exit() {
    switch (interrupt_signal.load()) {
    case SIGTERM:
        return EXIT_TERMINATED;
#ifndef _WIN32
    case SIGHUP:
        return EXIT_HANGUP;
#endif
    default:
        return EXIT_INTERRUPTED;
    }
}

// A link error that is really refused framing comes from the settings and not from the line, so
// its text is wrapped in the bad_config message.
std::string failure_text(const Failure &f, const std::string &lang) {
    if (const auto *e = std::get_if<LinkError>(&f))
        return is_refused_framing(*e) ? say(lang, "bad_config", {link_text(*e, lang)})
                                      : link_text(*e, lang);
    return refusal_text(std::get<Refusal>(f), QString::fromStdString(lang)).toStdString();
}

Json failure_json(const Failure &f) {
    Json j = Json::object();
    if (const auto *e = std::get_if<LinkError>(&f)) {
        j["kind"] = failure_name(e->kind);
        // An exception keeps its code even when it is 0, while for other kinds 0 means that there
        // is none: a timeout with code 0 gets no "code" key.
        if (e->kind == LinkFailure::exception || e->code != 0)
            j["code"] = e->code;
        j["text"] = english_text(*e);
        return j;
    }
    const Refusal &r = std::get<Refusal>(f);
    j["kind"] = "refused";
    j["reason"] = refusal_name(r.kind);
    if (!r.key.empty())
        j["key"] = r.key;
    // The number has a meaning for these three reasons; for the others the key is left out, so
    // that a script does not take a filler for a value.
    if (r.kind == Refused::type_code || r.kind == Refused::range || r.kind == Refused::limits)
        j["value"] = r.number;
    j["text"] = refusal_text(r, QStringLiteral("en")).toStdString();
    return j;
}

Json message_json(const Message &m) {
    Json j = Json::object();
    j["kind"] = "usage";
    j["text"] = render(m, "en");
    return j;
}

// `extra` is the object that "error" is added to, such as the target, and is used in JSON alone. A
// Refusal and refused framing give EXIT_USAGE, any other link error EXIT_FAILED.
int report_failure(Output &out, const Failure &f, const Json &extra) {
    const auto *e = std::get_if<LinkError>(&f);
    const bool line_failed = e && !is_refused_framing(*e);
    if (out.json()) {
        Json j = extra;
        j["error"] = failure_json(f);
        out.object(j);
    } else {
        out.error(failure_text(f, out.lang()));
    }
    return line_failed ? EXIT_FAILED : EXIT_USAGE;
}

// The arguments are checked before the trace is opened, so a refused combination does not get as
// far as opening it. An empty result lets the command go on; otherwise the problem has been
// reported.
std::optional<int> start_outputs(Context &c) {
    if (auto m = check_outputs(c.args))
        return report_usage(c.out, *m);
    if (auto m = c.trace->open())
        return report_usage(c.out, *m);
    return std::nullopt;
}

std::optional<Failure> refused_framing(const TransmitterMap &config, int baud, int slave) {
    // Only made, never opened: the name of the port plays no part in the framing. A rate of 0
    // is a gateway's, made as one: its serial side keeps its own rate.
    const auto made = Session::make(config, {baud > 0 ? "framing" : "tcp://framing", baud, slave});
    if (!made.error)
        return std::nullopt;
    const auto *e = std::get_if<LinkError>(&*made.error);
    // A link error of another kind says nothing about the framing, so it is not passed on.
    if (e && !is_refused_framing(*e))
        return std::nullopt;
    return made.error;
}

int report_usage(Output &out, const Message &m) {
    if (out.json())
        out.object(Json{{"error", message_json(m)}});
    else
        out.error(render(m, out.lang()));
    return EXIT_USAGE;
}

// `config` is filled with what the loader gave even when an exit status comes back, so callers
// must look at the result before using it.
std::optional<int> load_configuration(const Args &args, Output &out, Json &config) {
    std::string path;
    if (args.config) {
        path = *args.config;
    } else {
        // As the window does at its start.
        ensure_config();
        path = active_config_path();
    }
    const ConfigLoad load = load_config_report(path);
    config = load.config;
    ConfigProblem problem = load.problem;
    // The loader may report no problem for a file that is not there. When the user named that
    // file, running on the defaults would hide a typing error, so it becomes "missing".
    if (problem == ConfigProblem::none && args.config && !path_exists(path))
        problem = ConfigProblem::missing;
    // Without --config a missing file means the built-in defaults, as in the window.
    if (problem == ConfigProblem::none || (problem == ConfigProblem::missing && !args.config))
        return std::nullopt;
    // The reason is worded from the problem as settled above, which may differ from the loader's,
    // hence the copy.
    ConfigLoad shown = load;
    shown.problem = problem;
    const auto reason = [&](const std::string &lang) {
        return config_problem_reason(shown, QString::fromStdString(lang)).toStdString();
    };
    if (out.json()) {
        Json j = Json::object();
        j["kind"] = "config";
        j["path"] = path;
        j["text"] = say("en", "config_unusable", {path, reason("en")});
        out.object(Json{{"error", j}});
    } else {
        out.error(say(out.lang(), "config_unusable", {path, reason(out.lang())}));
    }
    return EXIT_USAGE;
}

// Parses and no more; target_of() checks the rate against those offered. The wide type keeps a
// huge number from being cut down to a valid one first.
std::optional<long long> baud_value(const std::string &text) {
    return whole_number(text);
}

// The range is tested on the wide value, before it is narrowed to int.
std::optional<int> slave_value(const std::string &text) {
    const auto v = whole_number(text);
    if (!v || !slave_accepted(*v))
        return std::nullopt;
    return int(*v);
}

std::string offered_rates() {
    std::vector<std::string> rates;
    for (const int b : BAUDRATES)
        rates.push_back(std::to_string(b));
    return joined(rates, ", ");
}

std::optional<Message> gateway_port(const std::string &option, const std::string &port,
                                    const Args &args, std::string &name) {
    // `name` is set on every path: a serial port keeps the text as typed, an accepted gateway gets
    // its endpoint name. An empty result covers both, so callers tell them apart with
    // is_network(). A malformed endpoint is reported ahead of a --baud that does not go with it.
    name = port;
    if (!is_network(port))
        return std::nullopt;
    const std::optional<Endpoint> to = parse_endpoint(port);
    if (!to)
        return Message{"bad_gateway_port", {option, port}};
    if (args.has("--baud"))
        return Message{"baud_with_gateway", {"--baud", endpoint_name(*to)}};
    name = endpoint_name(*to);
    return std::nullopt;
}

// Gives a port one spelling: a gateway its endpoint name, anything else what canonical_port()
// makes of it.
std::string port_key(const std::string &port) {
    if (const std::optional<Endpoint> to = parse_endpoint(port))
        return endpoint_name(*to);
    return canonical_port(port);
}

// Options win over the values preselected from the configuration. When the port is not needed and
// not given, target.port stays as the caller left it. On a refusal the target may be half filled
// and is not to be used.
std::optional<Message> target_of(const Args &args, const TransmitterMap &config, bool needs_port,
                                 Target &target) {
    if (const std::string *port = args.value("--port")) {
        if (port->empty())
            return Message{"bad_value", {"--port", *port}};
        if (auto m = gateway_port("--port", *port, args, target.port))
            return m;
    } else if (needs_port) {
        return Message{"missing_option", {"--port"}};
    }
    // A gateway's serial side runs at the rate set in the gateway: --baud was refused with it.
    const bool gateway = is_network(target.port);
    target.baud = gateway ? 0 : preselected_baud(config);
    if (const std::string *b = gateway ? nullptr : args.value("--baud")) {
        const auto v = baud_value(*b);
        if (!v || !baud_offered(*v))
            return Message{"baud_not_offered", {"--baud", *b, offered_rates()}};
        target.baud = int(*v);
    }
    target.slave = preselected_slave(config);
    if (const std::string *id = args.value("--id")) {
        const auto v = slave_value(*id);
        if (!v)
            return Message{"bad_value", {"--id", *id}};
        target.slave = *v;
    }
    return std::nullopt;
}

// An empty result means that the list file could not be read, with the reason in `error`; `error`
// is not written otherwise. A list without entries is a valid, empty vector.
std::optional<std::vector<PortEntry>> listed_ports(const Args &args, Message &error) {
    std::vector<PortEntry> ports;
    if (!args.port_list) {
        return available_ports();
    }
    QFile f(QString::fromStdString(*args.port_list));
    if (!f.open(QIODevice::ReadOnly)) {
        error = Message{"cannot_read", {*args.port_list}};
        return std::nullopt;
    }
    for (QByteArray line : f.readAll().split('\n')) {
        // Splitting at the line feed leaves the carriage return of a CRLF file, which would end up
        // in the name or the description.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        // The first tab divides the line: "COM3", a tab and "Adapter" give that name and
        // description. Further tabs stay in the description, and a line without a tab is all name.
        const int tab = line.indexOf('\t');
        const std::string name = line.left(tab < 0 ? line.size() : tab).toStdString();
        // The list stands for the machine's serial ports: a gateway is none, and is never
        // opened as a device file nor looked up as a USB adapter.
        if (is_network(name))
            continue;
        ports.push_back({name, tab < 0 ? std::string() : line.mid(tab + 1).toStdString()});
    }
    return ports;
}

// Shows as many decimals as the scale can tell apart, at least 1 and at most 6: a scale of 10
// gives 1, 50 gives 2, 1000 gives 3. The sign of the scale plays no part. Taking off 1e-9 keeps a
// logarithm that lands a hair above a whole number from adding a decimal.
std::string range_text(double value, double scale) {
    int decimals = 1;
    const double magnitude = std::fabs(scale);
    if (magnitude > 1)
        decimals = std::max(1, int(std::ceil(std::log10(magnitude) - 1e-9)));
    return QString::number(value, 'f', std::min(decimals, 6)).toStdString();
}

// Gives the shortest digits that read back as the same value, without an exponent: 20.5 stays
// "20.5" and 100 is "100". A value too long for the buffer, such as 1e300, falls back to
// std::to_string with its six decimals.
std::string number_text(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}
