#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the transmitter's register words mean: its range values at their scales, and its
// temperature in hundredths of a degree.

// Engineering value of a range register: signed16(word) / scale.
double range_from_word(uint16_t word, double scale);

// value * scale rounded to the nearest whole number, ties to even; absent when the product is
// not finite or too large to hold.
std::optional<long long> scaled_whole(double value, double scale);

// raw16 of scaled_whole: the word a save writes.
std::optional<uint16_t> word_from_range(double value, double scale);

// "25.37" for 2537: the unsigned word in hundredths, two decimals, independent of the locale.
std::string temperature_number(uint16_t word);
// "25.37 °C" for 2537: the unsigned word in hundredths, two decimals, independent of the locale.
std::string temperature_text(uint16_t word);
