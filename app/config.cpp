#include "app/config.h"

#include "app/file_access.h"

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
constexpr size_t MAX_FILE_SIZE = 1 << 20;

std::string trimmed(const std::string &s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::optional<long long> parse_decimal_integer(const std::string &raw) {
    const std::string s = trimmed(raw);
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i >= s.size())
        return std::nullopt;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9')
            return std::nullopt;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return std::nullopt;
    return v;
}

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

bool nesting_within(const std::string &text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

template <typename T> Converted<T> failure(const std::string &text) {
    return {std::nullopt, text};
}

} // namespace

std::string describe(const Json &value) {
    if (value.is_object())
        return "an object";
    if (value.is_array())
        return "a list";
    std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (s.size() > 40)
        s = s.substr(0, 37) + "...";
    return s;
}

Converted<long long> to_whole(const Json &value, const std::string &key) {
    const auto bad = [&] {
        return failure<long long>(key + ": " + describe(value) + " is not a whole number");
    };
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
    return failure<double>(key + ": " + describe(value) + " is not a number");
}

Converted<std::string> to_text(const Json &value, const std::string &key) {
    if (value.is_string())
        return {value.get<std::string>(), {}};
    if (value.is_number_integer())
        return {value.dump(), {}};
    return failure<std::string>(key + ": " + describe(value) + " is not a text");
}

namespace {
const Json *member(const Json &object, const std::string &key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}
} // namespace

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

Converted<double> scale_of(const Json &config, const std::string &key) {
    auto scale = number_or(config, key, 1.0);
    if (scale.ok() && *scale.value == 0.0)
        return failure<double>(key + ": 0 is not a usable scale");
    return scale;
}

Converted<Json> object_or_empty(const Json &config, const std::string &key) {
    const Json *v = member(config, key);
    if (!v)
        return {Json::object(), {}};
    if (!v->is_object())
        return failure<Json>(key + ": " + describe(*v) + " is not an object");
    return {*v, {}};
}

Converted<Framing> framing_of(const Json &config) {
    const auto parity = text_or(config, "parity", "N");
    const auto stopbits = whole_or(config, "stopbits", 1);
    const auto bytesize = whole_or(config, "bytesize", 8);
    for (const std::string *error : {&parity.error, &stopbits.error, &bytesize.error})
        if (!error->empty())
            return failure<Framing>(*error);
    // Out-of-range values stay out of range (the serial layer refuses them), never wrap.
    const auto narrow = [](long long v) {
        return int(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
    };
    return {Framing{*parity.value, narrow(*stopbits.value), narrow(*bytesize.value)}, {}};
}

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

Converted<Json> parse_config(const std::string &text) {
    // The JSON library would skip a byte-order mark and may stop at a NUL: both are refused.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return failure<Json>("config.json: starts with a byte-order mark");
    if (text.find('\0') != std::string::npos)
        return failure<Json>("config.json: holds a NUL byte");
    if (!nesting_within(text, MAX_DEPTH))
        return failure<Json>("config.json: nested too deeply");
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return failure<Json>("config.json: not valid JSON");
    if (!parsed.is_object())
        return failure<Json>("config.json: the top-level value is not an object");
    return {std::move(parsed), {}};
}

Json load_config_from(const std::string &path) {
    const OpenedFile opened = open_regular_file(path);
    if (!opened.file || opened.size > MAX_FILE_SIZE)
        return fallback_config();
    std::string text;
    char buf[8192];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, opened.file.get())) > 0) {
        text.append(buf, n);
        // It may have grown since it was opened.
        if (text.size() > MAX_FILE_SIZE)
            return fallback_config();
    }
    if (std::ferror(opened.file.get()))
        return fallback_config();
    auto parsed = parse_config(text);
    return parsed.ok() ? std::move(*parsed.value) : fallback_config();
}

Converted<int> register_address(const Json &config, const std::string &key) {
    const auto map = object_or_empty(config, "registers");
    if (!map.ok())
        return failure<int>(map.error);
    const Json *v = member(*map.value, key);
    if (!v)
        return failure<int>("Endereco nao definido em config.json: " + key);
    const auto whole = to_whole(*v, key);
    if (!whole.ok())
        return failure<int>(whole.error);
    if (*whole.value < 0 || *whole.value > 65535)
        return failure<int>(key + ": " + describe(*v) + " is not a register address (0 to 65535)");
    return {int(*whole.value), {}};
}

ConfigLoad load_config_report(const std::string &path) {
    // Interim: the reasons are filled in by the reader itself.
    return {load_config_from(path), ConfigProblem::none, {}, path};
}
