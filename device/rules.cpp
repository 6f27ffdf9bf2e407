/*
 * Decides which operator input is accepted: fixed bounds and a list of rates for numbers already
 * parsed, and a parser that turns typed text into a double without consulting the locale.
 */
#include "device/rules.h"

#include "device/connection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

bool range_accepted(double value) {
    return std::isfinite(value) && value >= RANGE_LOW && value <= RANGE_HIGH;
}

bool slave_accepted(long long id) {
    return id >= SLAVE_LOW && id <= SLAVE_HIGH;
}

bool baud_offered(long long baud) {
    return std::find(BAUDRATES.begin(), BAUDRATES.end(), baud) != BAUDRATES.end();
}

std::optional<double> typed_number(const std::string &text) {
    std::string s;
    size_t i = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        s += text[i++];
    bool digits = false, mark = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            s += c;
        } else if ((c == '.' || c == ',') && !mark) {
            mark = true;
            s += '.';
        } else {
            return std::nullopt;
        }
    }
    if (!digits)
        return std::nullopt;
    // Not strtod: it reads the decimal mark of the locale the program runs in.
    double v = 0;
    // from_chars takes a minus sign but no plus, so a plus is stepped over: "+1,5" is held as
    // "+1.5" and parsed from "1.5". The digit check above guarantees that s[0] exists.
    const char *first = s.c_str() + (s[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, s.c_str() + s.size(), v);
    if (error != std::errc() || end != s.c_str() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}
