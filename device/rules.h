#pragma once

#include <optional>
#include <string>

// The transmitter's rules that the window and korvel-cli both keep: what either accepts from
// the operator, and so what either may write.

// The range values accepted, in engineering units: the span of the widest sensor the
// transmitter measures (type K, -200.0 to 1372.0 °C).
inline constexpr double RANGE_LOW = -200.0;
inline constexpr double RANGE_HIGH = 1372.0;
bool range_accepted(double value);

// The device addresses a transmitter can have.
inline constexpr int SLAVE_LOW = 1;
inline constexpr int SLAVE_HIGH = 247;
bool slave_accepted(long long id);

// Whether `baud` is one of the offered rates (BAUDRATES).
bool baud_offered(long long baud);

// A number as the operator types it, whatever the system's locale: digits with "." or ","
// as the decimal mark (one at most), an optional sign, nothing else. A thousands separator is
// not taken: "1.372" is one and a fraction, and "1.372,5" is no number.
std::optional<double> typed_number(const std::string &text);
