/*
 * Turns a configuration's text into a JSON object, or into a built-in fallback with the reason,
 * and converts single members to checked values. load_config_report reads the file within a size
 * limit and passes the text to examine, which parse_config shares; the first check that fails
 * there decides the report. Readers of single members look them up through member, for which null
 * is the same as absent, and then convert them; a bad value comes back as a ConfigIssue. Nothing
 * is kept between calls.
 */
#include "app/config.h"

#include "app/file_access.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Deeper nesting than any real configuration has; it keeps hostile files away from the
// recursive parts of the JSON library (destruction, printing).
constexpr int MAX_DEPTH = 64;
// In bytes. Both tests of it use >, so a file of exactly 1048576 bytes is still read.
constexpr size_t MAX_FILE_SIZE = 1 << 20;

// An optional sign and then digits to the end: "-3" and "+12" pass, "12.0" and "1e3" do not. The
// digits are checked here because strtoll alone would read "12abc" as 12.
std::optional<long long> parse_decimal_integer(const std::string &raw) {
    const std::string s = trimmed(raw);
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i >= s.size())
        return std::nullopt;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9')
            return std::nullopt;
    // strtoll tells an overflow by errno and does not clear it on success; an ERANGE left by an
    // earlier call would refuse a good number.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return std::nullopt;
    return v;
}

// Stricter about form than parse_decimal_integer: "1e3" gives 1000, but "+5" and "05" are refused,
// since JSON allows neither.
std::optional<double> parse_decimal_number(const std::string &raw) {
    const std::string s = trimmed(raw);
    // JSON's own number grammar, so "0x10", "inf" and "nan" are not numbers here.
    const Json parsed = Json::parse(s, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_number())
        return std::nullopt;
    const double v = parsed.get<double>();
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// Where the nesting first goes deeper than `limit`, or npos. Brackets inside strings do not count.
size_t deeper_than(const std::string &text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 64, the 65th bracket open at once is the one reported.
            if (++depth > limit)
                return i;
        } else if (c == ']' || c == '}') {
            // Kinds are not matched and the depth may fall below 0. The parser stops at the first
            // wrong bracket, so whatever follows it is never built.
            --depth;
        }
    }
    return std::string::npos;
}

// Only listens for the parser's error, whose position the non-throwing parse does not give.
class SyntaxErrorFinder : public nlohmann::json_sax<Json> {
  public:
    // The offset of the character the parser stopped at (the text's size at its end).
    size_t offset = std::string::npos;

    // The events return true so that the parse runs on to the error; false would end it early.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string &,
                     const nlohmann::detail::exception &) override {
        // The position counts the characters read, the offending one included.
        offset = position > 0 ? position - 1 : 0;
        return false;
    }
};

// A second parse, made only for a text that has already failed the first. For a valid text it
// returns npos.
size_t syntax_error_at(const std::string &text) {
    SyntaxErrorFinder finder;
    Json::sax_parse(text, &finder);
    return finder.offset;
}

// Line and column of an offset as an editor shows them: counted from 1, columns in characters,
// a line ended by LF, CR LF or CR.
void locate(ConfigLoad &load, const std::string &text, size_t offset) {
    int line = 1;
    int column = 1;
    const size_t end = std::min(offset, text.size());
    for (size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++line;
            column = 1;
        } else if (c != '\r' && (c & 0xC0) != 0x80) {
            // UTF-8 continuation bytes are passed over, so the two bytes of "é" count as one
            // column.
            ++column;
        }
    }
    load.line = line;
    load.column = column;
    load.detail = "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The text's object, or the fallback and why; `path` is left to the caller.
ConfigLoad examine(const std::string &text) {
    ConfigLoad load;
    // Moves `load` out, so it may be called only once, as the function's return. Without an offset
    // the line and column stay 0 and the detail empty.
    const auto refuse = [&](ConfigProblem problem, size_t offset = std::string::npos) {
        load.config = fallback_config();
        load.problem = problem;
        if (offset != std::string::npos)
            locate(load, text, offset);
        return std::move(load);
    };
    // The JSON library would skip a byte-order mark and may stop at a NUL: both are refused.
    if (bom_length(text) > 0)
        return refuse(ConfigProblem::bom);
    if (const size_t at = text.find('\0'); at != std::string::npos)
        return refuse(ConfigProblem::nul_byte, at);
    // Checked here rather than left to the JSON library, which need not check every byte.
    if (const size_t at = first_invalid_utf8(text); at != std::string::npos)
        return refuse(ConfigProblem::not_utf8, at);
    // Must come before the parse, or the deep value would already exist and have to be destroyed.
    if (const size_t at = deeper_than(text, MAX_DEPTH); at != std::string::npos)
        return refuse(ConfigProblem::too_deep, at);
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return refuse(ConfigProblem::syntax, syntax_error_at(text));
    if (!parsed.is_object())
        return refuse(ConfigProblem::not_object);
    load.config = std::move(parsed);
    return load;
}

// `value` may be null when there is nothing to show; the issue's text is then empty.
template <typename T>
Converted<T> failure(ConfigFault fault, const std::string &key, const Json *value) {
    return Converted<T>::failure(ConfigIssue{fault, key, value ? describe(*value) : ""});
}

} // namespace

std::string describe(const Json &value) {
    if (value.is_object())
        return "an object";
    if (value.is_array())
        return "a list";
    // Invalid UTF-8 is replaced, as dump would otherwise throw on it. Strings keep their quotes,
    // and the result is at most 40 bytes: 37 and the dots.
    std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (s.size() > 40)
        s = s.substr(0, 37) + "...";
    return s;
}

// A float loses its fraction towards zero, 2.9 to 2 and -2.9 to -2, while a text must be digits
// throughout: "2.9" is refused.
Converted<long long> to_whole(const Json &value, const std::string &key) {
    const auto bad = [&] { return failure<long long>(ConfigFault::not_whole, key, &value); };
    // is_number_integer is true of unsigned numbers too; those go to the next branch, where
    // anything above the largest long long is refused instead of turning negative.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return {value.get<long long>(), {}};
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return bad();
        return {static_cast<long long>(u), {}};
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // 2^63 cannot be held; the bound keeps the cast defined.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return bad();
        return {static_cast<long long>(d), {}};
    }
    if (value.is_string()) {
        if (const auto v = parse_decimal_integer(value.get<std::string>()))
            return {*v, {}};
    }
    return bad();
}

Converted<double> to_number(const Json &value, const std::string &key) {
    if (value.is_number()) {
        const double d = value.get<double>();
        if (std::isfinite(d))
            return {d, {}};
    } else if (value.is_string()) {
        if (const auto v = parse_decimal_number(value.get<std::string>()))
            return {*v, {}};
    }
    return failure<double>(ConfigFault::not_number, key, &value);
}

Converted<std::string> to_text(const Json &value, const std::string &key) {
    if (value.is_string())
        return {value.get<std::string>(), {}};
    // The number 7 and the text "7" read alike; a fraction or a boolean is refused.
    if (value.is_number_integer())
        return {value.dump(), {}};
    return failure<std::string>(ConfigFault::not_text, key, &value);
}

namespace {
// The pointer leads into `object`, so it must not outlive it. Anything that is not an object
// counts as having no members.
const Json *member(const Json &object, const std::string &key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}
} // namespace

// The fallback stands in only for an absent or null member. One that is there but cannot be
// converted is a fault, here and in the two functions below.
Converted<long long> whole_or(const Json &object, const std::string &key, long long fallback) {
    const Json *v = member(object, key);
    return v ? to_whole(*v, key) : Converted<long long>{fallback, {}};
}

Converted<double> number_or(const Json &object, const std::string &key, double fallback) {
    const Json *v = member(object, key);
    return v ? to_number(*v, key) : Converted<double>{fallback, {}};
}

Converted<std::string> text_or(const Json &object, const std::string &key,
                               const std::string &fallback) {
    const Json *v = member(object, key);
    return v ? to_text(*v, key) : Converted<std::string>{fallback, {}};
}

// An absent scale is 1, so a zero can only come from a member that is there, and member() finds it
// again for the report. -0.0 equals 0.0 and is refused too.
Converted<double> scale_of(const Json &config, const std::string &key) {
    auto scale = number_or(config, key, 1.0);
    if (scale.ok() && *scale.value == 0.0)
        return failure<double>(ConfigFault::zero_scale, key, member(config, key));
    return scale;
}

// A list or a number under `key` is a fault and is not taken for an empty map.
Converted<Json> object_or_empty(const Json &config, const std::string &key) {
    const Json *v = member(config, key);
    if (!v)
        return {Json::object(), {}};
    if (!v->is_object())
        return failure<Json>(ConfigFault::not_object, key, v);
    return {*v, {}};
}

Converted<Framing> framing_of(const Json &config) {
    const auto parity = text_or(config, "parity", "N");
    const auto stopbits = whole_or(config, "stopbits", 1);
    const auto bytesize = whole_or(config, "bytesize", 8);
    // Only the first fault is reported, in this order: with both parity and stopbits wrong, the
    // caller hears of parity.
    for (const auto *error : {&parity.error, &stopbits.error, &bytesize.error})
        if (*error)
            return Converted<Framing>::failure(**error);
    // Out-of-range values stay out of range (the serial layer refuses them), never wrap.
    const auto narrow = [](long long v) {
        // A plain cast could turn 4294967297 into 1, a valid count of stop bits; clamped, it
        // becomes 2147483647.
        return int(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
    };
    return {Framing{*parity.value, narrow(*stopbits.value), narrow(*bytesize.value)}, {}};
}

// Both maps are empty, so under the fallback register_address answers no_address for every key.
Json fallback_config() {
    Json j = Json::object();
    j["slave_id"] = 1;
    j["port"] = "COM3";
    j["baudrate"] = 9600;
    j["min_scale"] = 1;
    j["max_scale"] = 1;
    j["registers"] = Json::object();
    j["sensor_types"] = Json::object();
    return j;
}

// On failure the report still holds the fallback as its config.
Result<Json, ConfigLoad> parse_config(const std::string &text) {
    ConfigLoad load = examine(text);
    if (load.problem != ConfigProblem::none)
        return Result<Json, ConfigLoad>::failure(std::move(load));
    return Result<Json, ConfigLoad>::success(std::move(load.config));
}

ConfigLoad load_config_report(const std::string &path) {
    const auto refuse = [&path](ConfigProblem problem) {
        ConfigLoad load;
        load.config = fallback_config();
        load.problem = problem;
        load.path = path;
        return load;
    };
    const OpenedFile opened = open_regular_file(path);
    switch (opened.failure) {
    case OpenFailure::none:
        break;
    case OpenFailure::missing:
        return refuse(ConfigProblem::missing);
    case OpenFailure::unreadable:
        return refuse(ConfigProblem::unreadable);
    case OpenFailure::not_regular:
        return refuse(ConfigProblem::not_regular);
    }
    // Refused unread: no real configuration comes near the limit.
    if (opened.size > MAX_FILE_SIZE)
        return refuse(ConfigProblem::too_large);
    std::string text;
    char buf[8192];
    size_t n = 0;
    // Reads to the end of the file and not just to opened.size; the text passes the limit by at
    // most one buffer before it is refused.
    while ((n = std::fread(buf, 1, sizeof buf, opened.file.get())) > 0) {
        text.append(buf, n);
        // It may have grown since it was opened.
        if (text.size() > MAX_FILE_SIZE)
            return refuse(ConfigProblem::too_large);
    }
    // fread returns 0 at the end and on an error alike. Without this test, a text cut short by an
    // error would be examined as if it were whole.
    if (std::ferror(opened.file.get()))
        return refuse(ConfigProblem::unreadable);
    ConfigLoad load = examine(text);
    load.path = path;
    return load;
}

Json load_config_from(const std::string &path) {
    return load_config_report(path).config;
}

// Faults come from three steps: a missing key gives no_address, "abc" fails in to_whole as
// not_whole, and 70000 converts but is not_address. The text "40" gives 40.
Converted<int> register_address(const Json &config, const std::string &key) {
    const auto map = object_or_empty(config, "registers");
    if (!map.ok())
        return Converted<int>::failure(*map.error);
    // `v` points into `map`, which has to stay alive until the last use below.
    const Json *v = member(*map.value, key);
    if (!v)
        return failure<int>(ConfigFault::no_address, key, nullptr);
    const auto whole = to_whole(*v, key);
    if (!whole.ok())
        return Converted<int>::failure(*whole.error);
    // Tested while still a long long, so the cast to int loses nothing.
    if (*whole.value < 0 || *whole.value > 65535)
        return failure<int>(ConfigFault::not_address, key, v);
    return {int(*whole.value), {}};
}
