#include "base/text.h"

namespace {
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
} // namespace

std::string trimmed(const std::string &s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Empty or all-blank input ends here; npos as the start of substr would throw.
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string ascii_lowered(std::string s) {
    for (char &c : s)
        c = lowered(c);
    return s;
}

std::string joined(const std::vector<std::string> &parts, const std::string &separator) {
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : separator) + p;
    return out;
}

std::string com_port_name(std::string port) {
    for (const char *prefix : {"\\\\.\\", "\\\\?\\"})
        if (port.rfind(prefix, 0) == 0)
            port.erase(0, 4);
    for (char &c : port)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return port;
}

size_t bom_length(const std::string &text) {
    const std::string mark = UTF8_BOM;
    return text.compare(0, mark.size(), mark) == 0 ? mark.size() : 0;
}

// `i` must be below text.size(): at the end itself the terminating null would count as a sequence
// of one byte.
size_t utf8_sequence_length(const std::string &text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    // The range of the second byte; later ones are always 0x80..0xBF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80..9F would spell a value below U+0800, which fits in two bytes, and ED A0..BF would
        // spell a surrogate; hence the narrower second byte.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - i < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

size_t first_invalid_utf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence_length(text, i);
        if (n == 0)
            return i;
        i += n;
    }
    return std::string::npos;
}

std::string csv_line(const std::vector<std::string> &fields, char separator) {
    const std::string special = std::string(1, separator) + "\"\r\n";
    std::string out;
    for (size_t k = 0; k < fields.size(); ++k) {
        const std::string &f = fields[k];
        if (k > 0)
            out += separator;
        const bool quote = f.find_first_of(special) != std::string::npos ||
                           (!f.empty() && (f.front() == ' ' || f.back() == ' '));
        if (!quote) {
            out += f;
            continue;
        }
        out += '"';
        for (const char c : f) {
            // A quote inside a quoted field is doubled: a"b becomes "a""b".
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out + '\n';
}

bool natural_less(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            // Each run of digits, its leading zeros left out: the longer run is the larger.
            size_t ei = i, ej = j;
            while (ei < a.size() && is_digit(a[ei]))
                ++ei;
            while (ej < b.size() && is_digit(b[ej]))
                ++ej;
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            // COM3 against COM12: the runs are 1 and 2 digits long, so 3 is the smaller. Nothing
            // is converted to a number, so no run is too long.
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const char x = lowered(a[i]), y = lowered(b[j]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();
    // Names that differ only in case or leading zeros, such as COM01 and com1, get here; the byte
    // order keeps them from counting as equal in a sort.
    return a < b;
}

std::string text_cell(const std::string &text) {
    if (text.empty())
        return text;
    switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return "'" + text;
    default:
        return text;
    }
}
