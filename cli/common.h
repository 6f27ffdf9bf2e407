#pragma once

#include "app/config.h"
#include "cli/args.h"
#include "cli/output.h"
#include "device/failure.h"
#include "device/search.h"
#include "device/session.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

// Exit statuses.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;        // the transmitter or the line failed
constexpr int EXIT_USAGE = 2;         // bad usage, an unusable configuration or plan file
constexpr int EXIT_INTERRUPTED = 130; // as a shell reports a program ended by Ctrl-C

// What every command works with.
struct Context {
    const Args &args;
    Output &out;
    Json config;
};

// Set by Ctrl-C (SIGINT) and SIGTERM once catch_interrupts() was called.
std::atomic<bool> &interrupted();
void catch_interrupts();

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
// preselections as defaults.
std::optional<Message> target_of(const Args &args, const Json &config, bool needs_port,
                                 Target &target);

// Whether `baud` is a rate a link can be set to (positive); the plan and --baud share it.
std::optional<int> baud_value(const std::string &text);
std::optional<int> slave_value(const std::string &text);

// The ports as the window's chooser lists them, or those of --port-list.
std::optional<std::vector<PortEntry>> listed_ports(const Args &args, Message &error);

// A range value as the window's field would show it, with as many decimals as the scale
// needs (one at least): -12.5, 1372.0, 12.34 at scale 100.
std::string range_text(double value, double scale);
