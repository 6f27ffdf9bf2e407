#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// A message for the user: a text key of cli/texts and the values for its "{}".
struct Message {
    std::string key;
    std::vector<std::string> values;
};

std::string render(const Message &m, const std::string &lang);

// The command line, checked against the command's options.
struct Args {
    std::string command; // empty when none was given
    std::vector<std::string> positional;
    std::map<std::string, std::string> options; // "--port" to its value; a flag to ""
    std::optional<std::string> config;
    std::optional<std::string> lang;
    std::optional<std::string> port_list;
    bool json = false;
    bool help = false;
    bool version = false;
    bool trace = false;                    // --trace: every frame on standard error
    std::optional<std::string> trace_file; // --trace-file: every frame in a CSV file
    bool append = false; // --append: an existing --trace-file or --csv file is added to

    bool has(const std::string &option) const { return options.count(option) != 0; }
    const std::string *value(const std::string &option) const;
};

struct Parsed {
    Args args;
    std::optional<Message> error; // bad usage; `args` holds what was read up to it
};

Parsed parse_args(const std::vector<std::string> &argv);

// Strict conversions of option and plan values: the whole text, nothing else.
std::optional<long long> whole_number(const std::string &text);
std::optional<double> real_number(const std::string &text);
