#pragma once

#include "app/transmitter_map.h"

#include "app/config.h"
#include "cli/args.h"
#include "cli/output.h"
#include "device/failure.h"
#include "device/search.h"
#include "device/session.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Exit statuses.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;        // the transmitter or the line failed
constexpr int EXIT_USAGE = 2;         // bad usage, an unusable configuration or plan file
constexpr int EXIT_HANGUP = 129;      // as a shell reports a program ended by SIGHUP
constexpr int EXIT_INTERRUPTED = 130; // one ended by Ctrl-C (SIGINT)
constexpr int EXIT_TERMINATED = 143;  // and one ended by SIGTERM

class Trace;

// What every command works with.
struct Context {
    const Args &args;
    Output &out;
    Json config;
    FrameTap tap = nullptr; // the trace's, when --trace or --trace-file asked for one
    std::shared_ptr<Trace> trace;
    // What the commands use of the configuration, read once.
    TransmitterMap map = TransmitterMap(config);
};

// Once the command's own checks have passed, before it opens a port or any file for writing:
// the files it writes are checked (check_outputs in cli/files.h), then the trace file is
// opened. The usage exit when one is refused.
std::optional<int> start_outputs(Context &c);

// A framing that the link refuses (config.json's parity, stop bits and the like, at `baud` and
// `slave`; a rate of 0 for a gateway's port), found before anything is opened; none when the
// link would take it.
std::optional<Failure> refused_framing(const TransmitterMap &config, int baud, int slave);

// Set by Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) once catch_interrupts()
// was called; on Windows by Ctrl-C, Ctrl-Break and the console closing, all taken as Ctrl-C.
// The handlers only set the flag: an exchange under way runs to its end, and the command stops
// at its next step.
std::atomic<bool> &interrupted();
void catch_interrupts();
// The exit status of a command that stopped on an interruption: 130 for Ctrl-C, 143 for
// SIGTERM, 129 for SIGHUP.
int interrupted_exit();

// The texts of failures, in the output's language, and their JSON form (English, the same in
// every language).
std::string failure_text(const Failure &f, const std::string &lang);
Json failure_json(const Failure &f);
Json message_json(const Message &m);

// Says the failure (text for people, or a JSON object with `extra`'s members) and gives the
// exit status it stands for: a refusal is an unusable configuration or bad usage, a link
// failure one of the transmitter or the line.
int report_failure(Output &out, const Failure &f, const Json &extra = Json::object());
int report_usage(Output &out, const Message &m);

// The configuration named by --config, else the one the window reads; a file that is named
// but unusable is the usage exit.
std::optional<int> load_configuration(const Args &args, Output &out, Json &config);

// The port, rate and device address of --port, --baud and --id, with the window's
// preselections as defaults. A gateway's port (tcp://HOST[:PORT], rtu+tcp://HOST:PORT) is
// taken in its one name (endpoint_name), with the rate 0: its serial side has the rate set in
// the gateway, so --baud with it is bad usage, as is a network name that names no gateway.
std::optional<Message> target_of(const Args &args, const TransmitterMap &config, bool needs_port,
                                 Target &target);

// The port `option` gave (--port, or config.json's port), in its one name when it is a
// gateway's; the usage error when it is a network name that names no gateway, or comes with
// --baud. A serial port's name is left as it is.
std::optional<Message> gateway_port(const std::string &option, const std::string &port,
                                    const Args &args, std::string &name);

// What tells one port from another: a gateway's one name, a serial port's resolved path
// (link/port_identity.h).
std::string port_key(const std::string &port);

// A rate is one of the offered ones (BAUDRATES) and an address one of 1..247, as the window
// offers them; the plan and --baud, --id share these. baud_value is absent for a text that is
// no whole number; an offered rate is then checked with baud_offered.
std::optional<long long> baud_value(const std::string &text);
std::optional<int> slave_value(const std::string &text);
// The offered rates, "1200, 2400, ..., 115200" in full, for the messages that refuse one.
std::string offered_rates();

// The ports as the window's chooser lists them, or those of --port-list.
std::optional<std::vector<PortEntry>> listed_ports(const Args &args, Message &error);

// A range value as the window's field would show it, with as many decimals as the scale
// needs (one at least): -12.5, 1372.0, 12.34 at scale 100.
std::string range_text(double value, double scale);

// A number in its shortest form that reads back as the same value, without an exponent:
// 12.345, 100, -0.5.
std::string number_text(double value);
