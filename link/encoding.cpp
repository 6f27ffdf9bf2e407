/*
 * Converts between 16-bit register words and the numbers they stand for: signed scaled range
 * values, and unsigned temperatures in hundredths.
 */
#include "link/encoding.h"

#include <cmath>

namespace {
long long truncated(double value) {
    const double t = std::trunc(value);
    // Beyond this the conversion to an integer is undefined; such values only come from misuse.
    if (!std::isfinite(t) || std::fabs(t) >= 9.2e18)
        return 0;
    return static_cast<long long>(t);
}
} // namespace

// Maps both ways across the sign: 65486 gives -50, and -50 gives 65486.
long long signed16(long long value) {
    if (value > 32767)
        return value - 65536;
    if (value < 0)
        return value + 65536;
    return value;
}

long long signed16_truncating(double value) {
    return signed16(truncated(value));
}

uint16_t raw16(long long value) {
    return static_cast<uint16_t>(static_cast<unsigned long long>(value) & 0xFFFFu);
}

uint16_t raw16_truncating(double value) {
    return raw16(truncated(value));
}

double range_from_word(uint16_t word, double scale) {
    return static_cast<double>(signed16(static_cast<long long>(word))) / scale;
}

// Below the bound a double still holds every whole number exactly, so the final conversion loses
// nothing.
std::optional<long long> scaled_whole(double value, double scale) {
    const double product = value * scale;
    if (!std::isfinite(product) || std::fabs(product) >= 9.0e15)
        return std::nullopt;
    // Ties to even, whatever the rounding mode of the floating-point unit.
    double rounded = std::round(product);
    // std::round takes ties away from zero, so an odd result steps back by one: 2.5 gives 3, then
    // 2, while 3.5 stays 4.
    if (std::fabs(product - std::trunc(product)) == 0.5 && std::fmod(rounded, 2.0) != 0.0)
        rounded -= std::copysign(1.0, product);
    return static_cast<long long>(rounded);
}

// Does not check that the whole number fits 16 bits; raw16 keeps the low bits only.
std::optional<uint16_t> word_from_range(double value, double scale) {
    const auto whole = scaled_whole(value, scale);
    if (!whole)
        return std::nullopt;
    return raw16(*whole);
}

std::string temperature_number(uint16_t word) {
    // Integer digits keep the leading zero: 2505 gives 25.05.
    const unsigned fraction = word % 100u;
    std::string text = std::to_string(word / 100u) + '.';
    text += char('0' + fraction / 10);
    text += char('0' + fraction % 10);
    return text;
}

std::string temperature_text(uint16_t word) {
    return temperature_number(word) + " \u00B0C";
}
