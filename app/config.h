#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

// What makes a configuration value unusable. The configuration never words it: texts/ does
// (config_issue_text), where the operator reads it.
enum class ConfigFault {
    not_whole,   // `value` is not a whole number
    not_number,  // `value` is not a finite number
    not_text,    // `value` is neither a text nor a whole number
    not_object,  // `value` stands where a map (registers, sensor_types) belongs
    zero_scale,  // a scale of 0, which cannot be divided by
    not_address, // `value` is a whole number outside 0..65535, where a register address belongs
    no_address,  // the register map has no entry (or null) for `key`; `value` is empty
};

struct ConfigIssue {
    ConfigFault fault = ConfigFault::not_number;
    std::string key;   // the member at fault, as the file names it
    std::string value; // the member's value as describe() gives it

    bool operator==(const ConfigIssue &o) const {
        return fault == o.fault && key == o.key && value == o.value;
    }
    bool operator!=(const ConfigIssue &o) const { return !(*this == o); }
};

// A converted configuration value, or what is wrong with it.
template <typename T> using Converted = Result<T, ConfigIssue>;

// The three conversions every read site uses. `key` only names the value in the failure.
Converted<long long> to_whole(const Json &value, const std::string &key);
Converted<double> to_number(const Json &value, const std::string &key);
Converted<std::string> to_text(const Json &value, const std::string &key);

// The same, for a member of an object that may be absent (or null): then `fallback` is the value.
Converted<long long> whole_or(const Json &object, const std::string &key, long long fallback);
Converted<double> number_or(const Json &object, const std::string &key, double fallback);
Converted<std::string> text_or(const Json &object, const std::string &key,
                               const std::string &fallback);

// A scale factor: a number that can be divided by (not 0, not infinite).
Converted<double> scale_of(const Json &config, const std::string &key);

// The map under `key` (registers, sensor_types); absent counts as empty.
Converted<Json> object_or_empty(const Json &config, const std::string &key);

// The serial framing read at each Connect and each search probe.
struct Framing {
    std::string parity;
    int stopbits = 1;
    int bytesize = 8;
};
Converted<Framing> framing_of(const Json &config);

Json fallback_config();

// Reads and parses the file; the fallback object on any failure, silently (load_config_report
// says which).
Json load_config_from(const std::string &path);

// Why a configuration file was not used.
enum class ConfigProblem {
    none,        // the file was used
    missing,     // no file at all: the fallback, and nothing to tell the operator
    unreadable,  // exists but cannot be opened or read
    not_regular, // a folder, a FIFO, a device...
    too_large,   // over the size limit
    bom,         // starts with a byte-order mark
    nul_byte,    // holds a NUL byte
    not_utf8,    // bytes that are not UTF-8
    too_deep,    // nested deeper than the limit
    syntax,      // not valid JSON; `detail` says where
    not_object,  // the top-level value is not an object
};

struct ConfigLoad {
    Json config;                                 // the file's object, or the fallback
    ConfigProblem problem = ConfigProblem::none; // why the fallback stands in, if it does
    // Where in the text the problem lies, as "line 3, column 5", for nul_byte, not_utf8,
    // too_deep and syntax; empty for the others.
    std::string detail;
    int line = 0;     // the same place as numbers, counted from 1 (columns in characters);
    int column = 0;   // 0 where detail is empty
    std::string path; // the file that was read (or tried)
};

// As load_config_from, and says why a file that exists was not used. Files over 1 MiB are
// refused unread; nesting deeper than 64 is refused before it is parsed.
ConfigLoad load_config_report(const std::string &path);

// The whole file's text to a configuration object, or the report of why the text is not one
// (as load_config_report gives it, without a path).
Result<Json, ConfigLoad> parse_config(const std::string &text);

// The address of register `key`: a missing or null member is `no_address`, a value that is not
// a register address `not_address` (or the conversion's own fault).
Converted<int> register_address(const Json &config, const std::string &key);

// A short printable form of a JSON value, for a ConfigIssue's `value`.
std::string describe(const Json &value);
