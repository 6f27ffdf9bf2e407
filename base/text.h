#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Small text helpers every layer shares.

// Without the spaces, tabs and line breaks at either end.
std::string trimmed(const std::string &s);

// A-Z lowered; every other byte as it is. Enough where only ASCII words are looked for: no
// other letter lowers to one of them.
std::string ascii_lowered(std::string s);

// The parts with `separator` between them: {"a", "b", "c"} and ", " give "a, b, c".
std::string joined(const std::vector<std::string> &parts, const std::string &separator);

// A Windows COM port's one name: upper-cased, without the device namespace ("com5" and
// "\\.\COM5" are COM5). Any other name is upper-cased as well.
std::string com_port_name(std::string port);

// The length of the well-formed UTF-8 sequence that starts at `i`, or 0 when none does. Strict:
// no overlong forms, no surrogates, nothing beyond U+10FFFF, no sequence cut short.
size_t utf8_sequence_length(const std::string &text, size_t i);

// Where the first byte lies that does not belong to well-formed UTF-8, or npos.
size_t first_invalid_utf8(const std::string &text);

// Whether `a` comes before `b` in natural order: runs of digits compare by their value, so
// that COM3 comes before COM12 and ttyUSB2 before ttyUSB10; letters compare without regard to
// ASCII case, and names equal so compare as bytes.
bool natural_less(const std::string &a, const std::string &b);

// One CSV record of fields, quoted where needed (the separator, a quote, a line break, a space
// at either end), ended by LF. Every CSV the programs write goes through it.
std::string csv_line(const std::vector<std::string> &fields, char separator = ',');

// A text cell as a spreadsheet must show it: one that begins with =, +, -, @, a tab or a
// carriage return would be taken for a formula, so it gets the usual leading apostrophe.
// Only for text columns: a number such as -20.0 goes as it is.
std::string text_cell(const std::string &text);

// The byte-order mark that tells a spreadsheet a CSV file is UTF-8.
inline constexpr const char *UTF8_BOM = "\xEF\xBB\xBF";

// The length of the UTF-8 byte-order mark that `text` begins with: 3, or 0 when it has none.
size_t bom_length(const std::string &text);
