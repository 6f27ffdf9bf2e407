#pragma once

#include "base/text.h" // csv_line

#include "cli/args.h"

#include <optional>
#include <string>
#include <vector>

// One record of a CSV text: its fields and where each begins (line and column, counted
// from 1, columns in characters).
struct CsvRecord {
    int line = 0;
    std::vector<std::string> fields;
    std::vector<int> columns;
};

struct CsvError {
    int line = 0;
    int column = 0;
    Message message;
};

struct CsvText {
    std::vector<CsvRecord> records; // blank lines left out
    std::optional<CsvError> error;  // the first place that is not CSV; records before it kept
    // Bytes up to the end of the last record that ended with a line break: a text cut off
    // in the middle of its last record (a report whose writer was stopped) ends there.
    size_t complete = 0;
    bool cut_off = false; // the last record had no line break
};

// RFC 4180: fields separated by `separator`, records by LF or CRLF, a field in double
// quotes may hold separators, quotes (doubled) and line breaks. A UTF-8 byte-order mark at
// the start is passed over; text that is not UTF-8 is an error.
CsvText read_csv(const std::string &data, char separator);

// The separator of a plan: ';' when the header has a ';' and no ',' (spreadsheets in
// languages that write decimal commas save so), else ','.
char guess_separator(const std::string &data);

// How a spreadsheet wrote its CSV, and so how the report of a plan is written back: with ';'
// between fields, decimal commas and a byte-order mark (without it, Excel takes a UTF-8 file
// for the ANSI code page); else ',' and decimal points.
struct Dialect {
    char separator = ',';
    char decimal = '.';
    bool bom = false;
};

// A text as UTF-8, whichever of the two encodings spreadsheets save in it came: UTF-8 (its
// byte-order mark taken off) as it is, anything else read as Windows-1252. The five bytes that
// Windows-1252 leaves undefined are the error, at their place.
struct Decoded {
    std::string text;
    bool bom = false;
    std::optional<CsvError> error;
};
Decoded decode_text(const std::string &data);

// The dialect of a decoded text: its separator (guess_separator), the decimal mark that goes
// with it, and a byte-order mark where ';' is the separator.
Dialect dialect_of(const std::string &text);

// Whether every field is blank: the empty rows a spreadsheet leaves below its data
// (";;;;;;").
bool blank_record(const CsvRecord &r);
