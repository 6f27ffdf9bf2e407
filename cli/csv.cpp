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
    const size_t mark = bom_length(data);
    d.bom = mark > 0;
    const std::string body = data.substr(mark);
    if (first_invalid_utf8(body) == std::string::npos) {
        d.text = body;
        return d;
    }
    int line = 1, column = 1;
    for (const char byte : body) {
        const auto b = static_cast<unsigned char>(byte);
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

namespace {

// The reading of one CSV text, a character at a time.
class CsvReader {
  public:
    CsvReader(const std::string &data, char separator) : data_(data), separator_(separator) {}

    CsvText read() {
        i_ = bom_length(data_);
        while (i_ < data_.size()) {
            const size_t n = utf8_sequence_length(data_, i_);
            if (n == 0)
                return fail("plan_utf8");
            if (quoted_)
                quoted_char(n);
            else if (const char *error = plain_char(n))
                return fail(error);
        }
        if (quoted_) {
            out_.error = CsvError{quote_line_, quote_column_, Message{"plan_quote", {}}};
            return out_;
        }
        if (record_begun()) {
            end_record();
            out_.cut_off = true;
        }
        return out_;
    }

  private:
    // Inside quotes, the character at i_, `n` bytes long: a doubled quote is one, a single one
    // closes them, anything else (a line break too) is the field's.
    void quoted_char(size_t n) {
        const char c = data_[i_];
        if (c == '"' && i_ + 1 < data_.size() && data_[i_ + 1] == '"') {
            field_ += '"';
            i_ += 2;
            column_ += 2;
        } else if (c == '"') {
            quoted_ = false;
            after_quote_ = true;
            ++i_;
            ++column_;
        } else {
            field_.append(data_, i_, n);
            i_ += n;
            if (c == '\n') {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
        }
    }

    // Outside quotes: a separator, a line break, an opening quote or the field's own; the
    // error's text key where it may not stand.
    const char *plain_char(size_t n) {
        const char c = data_[i_];
        if (c == separator_) {
            end_field();
            ++i_;
            field_column_ = ++column_;
            return nullptr;
        }
        if (c == '\n' || (c == '\r' && i_ + 1 < data_.size() && data_[i_ + 1] == '\n')) {
            end_line(c);
            return nullptr;
        }
        if (after_quote_)
            return "plan_after_quote";
        if (c == '"') {
            if (!field_.empty())
                return "plan_stray_quote";
            quoted_ = was_quoted_ = true;
            quote_line_ = line_;
            quote_column_ = column_;
            ++i_;
            ++column_;
            return nullptr;
        }
        field_.append(data_, i_, n);
        i_ += n;
        ++column_;
        return nullptr;
    }

    // The LF or CRLF that `c` begins ends the record, if one began.
    void end_line(char c) {
        // A line with nothing on it is no record.
        if (record_begun())
            end_record();
        i_ += c == '\r' ? 2 : 1;
        out_.complete = i_;
        record_ = CsvRecord{++line_, {}, {}};
        column_ = field_column_ = 1;
    }

    CsvText fail(const char *key) {
        out_.error = CsvError{line_, column_, Message{key, {}}};
        return out_;
    }

    bool record_begun() const { return !record_.fields.empty() || !field_.empty() || was_quoted_; }

    void end_field() {
        record_.fields.push_back(field_);
        record_.columns.push_back(field_column_);
        field_.clear();
        was_quoted_ = after_quote_ = false;
    }

    void end_record() {
        end_field();
        out_.records.push_back(record_);
    }

    const std::string &data_;
    const char separator_;
    CsvText out_;
    size_t i_ = 0;
    int line_ = 1;
    int column_ = 1;
    CsvRecord record_{1, {}, {}};
    std::string field_;
    int field_column_ = 1;
    bool quoted_ = false;      // inside a quoted field
    bool was_quoted_ = false;  // this field began with a quote
    bool after_quote_ = false; // its closing quote came; only a separator or a break may follow
    int quote_line_ = 0, quote_column_ = 0; // where the open quote is
};

} // namespace

CsvText read_csv(const std::string &data, char separator) {
    return CsvReader(data, separator).read();
}

// Only the first line is looked at, and quotes are not considered: "a;b" gives ';', while "a;b,c"
// and a header with neither mark give ','.
char guess_separator(const std::string &data) {
    const std::string header = data.substr(0, data.find('\n'));
    return header.find(';') != std::string::npos && header.find(',') == std::string::npos ? ';'
                                                                                          : ',';
}
