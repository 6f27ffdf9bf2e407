#pragma once

#include "app/config.h"
#include "base/result.h"
#include "link/link_error.h"

#include <optional>
#include <string>
#include <variant>

// Why an operation was refused before anything went on the line. Each front end words it
// in its own language from these data.
enum class Refused {
    // A register address could not be looked up. `key` names the register-map entry, `issue`
    // is what the lookup found, `missing` tells a missing key from one that is not an address.
    address,
    // A configuration value cannot be used; `issue` is what its conversion found.
    config,
    // The sensor type's code does not fit a register (0 to 65535); `number` is the code.
    type_code,
    // A range value does not fit its register at its scale; `key` is "min" or "max",
    // `number` the value asked for.
    range,
    // A range value outside what both programs accept (RANGE_LOW to RANGE_HIGH); `key` and
    // `number` as for `range`.
    limits,
};

struct Refusal {
    Refused kind = Refused::config;
    std::string key;
    std::optional<ConfigIssue> issue; // for `address` and `config`
    double number = 0;
    bool missing = false;

    bool operator==(const Refusal &o) const {
        return kind == o.kind && key == o.key && issue == o.issue && number == o.number &&
               missing == o.missing;
    }
};

// What a failed operation gives back: the line's (or the port's) failure, or a refusal.
using Failure = std::variant<LinkError, Refusal>;

// A value, or the refusal that stands in its place.
template <typename T> using Checked = Result<T, Refusal>;
