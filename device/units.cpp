/*
 * Converts between register words and engineering values, and formats temperatures using integer
 * arithmetic only.
 */
#include "device/units.h"

#include "link/encoding.h"

#include <cmath>

// At scale 10 the word 65436 reads as -100 and gives -10.0.
double range_from_word(uint16_t word, double scale) {
    return static_cast<double>(signed16(static_cast<long long>(word))) / scale;
}

std::optional<long long> scaled_whole(double value, double scale) {
    const double product = value * scale;
    // Below this bound a double holds whole numbers exactly and the cast to long long cannot
    // overflow.
    if (!std::isfinite(product) || std::fabs(product) >= 9.0e15)
        return std::nullopt;
    // Ties to even, whatever the rounding mode of the floating-point unit.
    double rounded = std::round(product);
    // std::round takes ties away from zero, so an odd result steps back: 2.5 goes to 3, then 2,
    // while 3.5 stays at 4.
    if (std::fabs(product - std::trunc(product)) == 0.5 && std::fmod(rounded, 2.0) != 0.0)
        rounded -= std::copysign(1.0, product);
    return static_cast<long long>(rounded);
}

std::optional<uint16_t> word_from_range(double value, double scale) {
    const auto whole = scaled_whole(value, scale);
    if (!whole)
        return std::nullopt;
    // Wraps instead of refusing: 70000 becomes 4464.
    return raw16(*whole);
}

std::string temperature_number(uint16_t word) {
    const unsigned fraction = word % 100u;
    std::string text = std::to_string(word / 100u) + '.';
    // Separate digits keep the leading zero: 2505 gives "25.05".
    text += char('0' + fraction / 10);
    text += char('0' + fraction % 10);
    return text;
}

std::string temperature_text(uint16_t word) {
    return temperature_number(word) + " \u00B0C";
}
