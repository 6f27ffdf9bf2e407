/*
 * Turns the bytes of a spreadsheet's CSV into records that know their place in the text.
 * decode_text brings the bytes to UTF-8, dialect_of picks the separator from the decoded header,
 * and read_csv splits the text with it. Errors are returned as values with a line and column, next
 * to whatever was read before them.
 */
#include "cli/csv.h"

#include "base/text.h"

namespace {

// Windows-1252's 0x80..0x9F; 0 where it defines no character. The rest is Latin-1.
constexpr char32_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Three bytes are enough, as the largest character passed in is U+2122. Byte 0x80 becomes U+20AC
// and is written as E2 82 AC; 0xE9 stays U+00E9 and is written as C3 A9.
void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

Decoded decode_text(const std::string &data) {
    Decoded d;
    d.bom = data.compare(0, 3, "\xEF\xBB\xBF") == 0;
    const std::string body = d.bom ? data.substr(3) : data;
    // The choice holds for the whole text: a single invalid sequence makes every byte count as
    // Windows-1252, even after a byte-order mark.
    if (first_invalid_utf8(body) == std::string::npos) {
        d.text = body;
        return d;
    }
    int line = 1, column = 1;
    for (const char byte : body) {
        const auto b = static_cast<unsigned char>(byte);
        // Only 0x80..0x9F goes through the table; other bytes equal their code point. One byte is
        // one character here, so the column can count bytes.
        const char32_t c = b >= 0x80 && b < 0xA0 ? CP1252_HIGH[b - 0x80] : char32_t(b);
        if (c == 0) {
            d.error = CsvError{line, column, Message{"plan_utf8", {}}};
            return d;
        }
        append_utf8(d.text, c);
        if (b == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return d;
}

Dialect dialect_of(const std::string &text) {
    const char separator = guess_separator(text);
    return separator == ';' ? Dialect{';', ',', true} : Dialect{',', '.', false};
}

bool blank_record(const CsvRecord &r) {
    for (const std::string &f : r.fields)
        if (!trimmed(f).empty())
            return false;
    return true;
}

// Walks the text one character at a time, with `quoted` and `after_quote` as its state. The order
// of the tests matters: inside quotes, separators and breaks are plain text, so that case comes
// first and skips the rest.
CsvText read_csv(const std::string &data, char separator) {
    CsvText out;
    size_t i = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int line = 1;
    int column = 1;
    CsvRecord record{line, {}, {}};
    std::string field;
    int field_column = 1;
    bool quoted = false;      // inside a quoted field
    bool was_quoted = false;  // this field began with a quote
    bool after_quote = false; // its closing quote came; only a separator or a break may follow
    int quote_line = 0, quote_column = 0; // where the open quote is
    // Returns a copy of `out`, so the records finished before the error are kept while the one
    // under way is dropped.
    const auto fail = [&](const char *key) {
        out.error = CsvError{line, column, Message{key, {}}};
        return out;
    };
    const auto end_field = [&] {
        record.fields.push_back(field);
        record.columns.push_back(field_column);
        field.clear();
        was_quoted = after_quote = false;
    };
    // The last field has no separator after it, so it is closed here; "a;" followed by a break
    // thus gives two fields, the second empty.
    const auto end_record = [&] {
        end_field();
        out.records.push_back(record);
    };
    while (i < data.size()) {
        // The length covers a whole UTF-8 sequence, so columns count characters and a multi-byte
        // one is never split. Zero marks an invalid sequence.
        const size_t n = utf8_sequence_length(data, i);
        if (n == 0)
            return fail("plan_utf8");
        const char c = data[i];
        if (quoted) {
            // Must be tested before the closing quote: in "a""b" the pair stands for one quote and
            // the field goes on as a"b.
            if (c == '"' && i + 1 < data.size() && data[i + 1] == '"') {
                field += '"';
                i += 2;
                column += 2;
            } else if (c == '"') {
                quoted = false;
                after_quote = true;
                ++i;
                ++column;
            } else {
                field.append(data, i, n);
                i += n;
                if (c == '\n') {
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
            }
            continue;
        }
        if (c == separator) {
            end_field();
            ++i;
            field_column = ++column;
            continue;
        }
        // A CR without an LF after it is no break and falls through to the tests below.
        if (c == '\n' || (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')) {
            // A line with nothing on it is no record.
            if (!record.fields.empty() || !field.empty() || was_quoted)
                end_record();
            i += c == '\r' ? 2 : 1;
            // Blank lines move this mark on as well; a break inside quotes does not.
            out.complete = i;
            record = CsvRecord{++line, {}, {}};
            column = field_column = 1;
            continue;
        }
        // Separator and break were handled above, so whatever arrives here after a closing quote
        // is an error, as the c in "ab"c.
        if (after_quote)
            return fail("plan_after_quote");
        if (c == '"') {
            // A quote may only open a field: ab"c is refused, not read as text.
            if (!field.empty())
                return fail("plan_stray_quote");
            quoted = was_quoted = true;
            quote_line = line;
            quote_column = column;
            ++i;
            ++column;
            continue;
        }
        field.append(data, i, n);
        i += n;
        ++column;
    }
    // The text ended inside quotes. The error points at the opening quote, since the end of the
    // text would say little about where the mistake is.
    if (quoted) {
        out.error = CsvError{quote_line, quote_column, Message{"plan_quote", {}}};
        return out;
    }
    // The last record is kept without its line break, but `complete` still ends before it, so a
    // caller can tell the finished part from the rest.
    if (!record.fields.empty() || !field.empty() || was_quoted) {
        end_record();
        out.cut_off = true;
    }
    return out;
}

// Only the first line is looked at, and quotes are not considered: "a;b" gives ';', while "a;b,c"
// and a header with neither mark give ','.
char guess_separator(const std::string &data) {
    const std::string header = data.substr(0, data.find('\n'));
    return header.find(';') != std::string::npos && header.find(',') == std::string::npos ? ';'
                                                                                          : ',';
}
