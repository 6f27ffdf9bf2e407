#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Conversions between 16-bit register words and the values the window shows.

// A word read as two's complement: 32768..65535 become -32768..-1; a negative value is
// raised by 65536.
long long signed16(long long value);
// The same after cutting the fraction toward zero. Named apart so that an int argument is
// never ambiguous between the two.
long long signed16_truncating(double value);

// The low 16 bits of the two's-complement form: -1 gives 65535, 65536 gives 0.
uint16_t raw16(long long value);
uint16_t raw16_truncating(double value);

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
