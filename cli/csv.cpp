#include "cli/csv.h"

#include "base/text.h"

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
    const auto end_record = [&] {
        end_field();
        out.records.push_back(record);
    };
    while (i < data.size()) {
        const size_t n = utf8_sequence_length(data, i);
        if (n == 0)
            return fail("plan_utf8");
        const char c = data[i];
        if (quoted) {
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
        if (c == '\n' || (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')) {
            // A line with nothing on it is no record.
            if (!record.fields.empty() || !field.empty() || was_quoted)
                end_record();
            i += c == '\r' ? 2 : 1;
            out.complete = i;
            record = CsvRecord{++line, {}, {}};
            column = field_column = 1;
            continue;
        }
        if (after_quote)
            return fail("plan_after_quote");
        if (c == '"') {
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
    if (quoted) {
        out.error = CsvError{quote_line, quote_column, Message{"plan_quote", {}}};
        return out;
    }
    if (!record.fields.empty() || !field.empty() || was_quoted) {
        end_record();
        out.cut_off = true;
    }
    return out;
}

char guess_separator(const std::string &data) {
    const std::string header = data.substr(0, data.find('\n'));
    return header.find(';') != std::string::npos && header.find(',') == std::string::npos ? ';'
                                                                                          : ',';
}

std::string csv_line(const std::vector<std::string> &fields) {
    std::string out;
    for (size_t k = 0; k < fields.size(); ++k) {
        const std::string &f = fields[k];
        if (k > 0)
            out += ',';
        const bool quote = f.find_first_of(",\"\r\n") != std::string::npos ||
                           (!f.empty() && (f.front() == ' ' || f.back() == ' '));
        if (!quote) {
            out += f;
            continue;
        }
        out += '"';
        for (const char c : f) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out + '\n';
}
