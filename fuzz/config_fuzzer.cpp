// libFuzzer target: config.json is untrusted, so every function that reads it must survive any
// bytes, and the results must keep the promises app/config.h makes. A broken promise aborts,
// which libFuzzer reports like any crash.

#include "app/config.h"
#include "device/units.h"
#include "link/encoding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

void require(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

// Exactly one of value and error, and an error that describes the value it found (a missing
// register has none).
template <typename T> void well_formed(const Converted<T> &c, const char *what) {
    require(c.value.has_value() != c.error.has_value(), what);
    if (c.error && c.error->fault != ConfigFault::no_address)
        require(!c.error->value.empty() && c.error->value.size() <= 40, what);
}

void check_describe(const Json &value) {
    const std::string d = describe(value);
    require(!d.empty() && d.size() <= 40, "describe: empty or longer than 40");
}

// What the window does with a range read from the device or typed against a scale.
void check_encoding(double value, double scale) {
    (void)signed16_truncating(value);
    (void)raw16_truncating(value);
    const auto whole = scaled_whole(value, scale);
    if (whole)
        require(std::fabs(double(*whole)) < 9.0e15, "scaled_whole: beyond its bound");
    const auto word = word_from_range(value, scale);
    require(word.has_value() == whole.has_value(), "word_from_range disagrees with scaled_whole");
    if (word) {
        require(*word == raw16(*whole), "word_from_range is not raw16 of scaled_whole");
        (void)range_from_word(*word, scale);
        const std::string t = temperature_text(*word);
        const std::string units = std::to_string(*word / 100) + '.';
        require(t.size() == units.size() + 2 + 4 && t.compare(0, units.size(), units) == 0 &&
                    t.compare(t.size() - 4, 4, " \u00B0C") == 0,
                "temperature_text: not <units>.<two digits> \u00B0C");
    }
}

// The framing is the three conversions it is made of, the numbers held to an int.
void check_framing(const Json &config) {
    const auto framing = framing_of(config);
    well_formed(framing, "framing_of");
    const auto parity = text_or(config, "parity", "N");
    const auto stopbits = whole_or(config, "stopbits", 1);
    const auto bytesize = whole_or(config, "bytesize", 8);
    require(framing.ok() == (parity.ok() && stopbits.ok() && bytesize.ok()),
            "framing_of: ok differs from its parts");
    if (!framing.ok())
        return;
    const auto narrow = [](long long v) { return std::clamp<long long>(v, INT_MIN, INT_MAX); };
    require(framing.value->parity == *parity.value, "framing_of: parity");
    require(framing.value->stopbits == narrow(*stopbits.value), "framing_of: stopbits");
    require(framing.value->bytesize == narrow(*bytesize.value), "framing_of: bytesize");
}

// Every conversion of one member, alone and as looked up in its object.
void check_member(const Json &object, const std::string &key, const Json &value) {
    check_describe(value);

    const auto whole = to_whole(value, key);
    const auto number = to_number(value, key);
    const auto text = to_text(value, key);
    well_formed(whole, "to_whole");
    well_formed(number, "to_number");
    well_formed(text, "to_text");
    if (number.ok()) {
        require(std::isfinite(*number.value), "to_number: not finite");
        check_encoding(*number.value, 10.0);
    }

    const auto whole2 = whole_or(object, key, -7);
    const auto number2 = number_or(object, key, -7.5);
    const auto text2 = text_or(object, key, "fallback");
    well_formed(whole2, "whole_or");
    well_formed(number2, "number_or");
    well_formed(text2, "text_or");
    if (value.is_null()) {
        require(whole2.ok() && *whole2.value == -7, "whole_or: null is not the fallback");
        require(number2.ok() && *number2.value == -7.5, "number_or: null is not the fallback");
        require(text2.ok() && *text2.value == "fallback", "text_or: null is not the fallback");
    } else {
        require(whole2.value == whole.value && whole2.error == whole.error,
                "whole_or differs from to_whole");
        require(number2.value == number.value && number2.error == number.error,
                "number_or differs from to_number");
        require(text2.value == text.value && text2.error == text.error,
                "text_or differs from to_text");
    }

    const auto scale = scale_of(object, key);
    well_formed(scale, "scale_of");
    if (scale.ok()) {
        require(std::isfinite(*scale.value) && *scale.value != 0.0, "scale_of: unusable scale");
        if (number.ok())
            check_encoding(*number.value, *scale.value);
    }

    const auto map = object_or_empty(object, key);
    well_formed(map, "object_or_empty");
    if (map.ok())
        require(map.value->is_object(), "object_or_empty: not an object");

    // The value itself where an object is expected: anything else has no members, so every
    // lookup in it gives the fallback.
    const auto in_whole = whole_or(value, key, 3);
    const auto in_number = number_or(value, key, 0.25);
    const auto in_text = text_or(value, key, "t");
    const auto in_scale = scale_of(value, key);
    const auto in_map = object_or_empty(value, key);
    if (!value.is_object()) {
        require(in_whole.ok() && *in_whole.value == 3, "whole_or in a non-object");
        require(in_number.ok() && *in_number.value == 0.25, "number_or in a non-object");
        require(in_text.ok() && *in_text.value == "t", "text_or in a non-object");
        require(in_scale.ok() && *in_scale.value == 1.0, "scale_of in a non-object");
        require(in_map.ok() && in_map.value->empty(), "object_or_empty in a non-object");
    }
    check_framing(value);
}

void check_members(const Json &object) {
    if (!object.is_object())
        return;
    for (const auto &[key, value] : object.items())
        check_member(object, key, value);
}

// load_config_from reads a real file: a name of its own for this process, in memory where the
// machine has a tmpfs. The file lives only while it is read, so a killed worker leaves none.
std::string scratch_path() {
    static std::string path;
    if (path.empty()) {
        for (std::string name : {"/dev/shm/config-fuzz-XXXXXX", "/tmp/config-fuzz-XXXXXX"}) {
            const int fd = mkstemp(name.data());
            if (fd < 0)
                continue;
            close(fd);
            std::remove(name.c_str());
            path = name;
            break;
        }
        require(!path.empty(), "mkstemp");
    }
    return path;
}

void check_load(const std::string &text, const Result<Json, ConfigLoad> &parsed) {
    const std::string path = scratch_path();
    FILE *f = std::fopen(path.c_str(), "wb");
    require(f != nullptr, "fopen");
    require(std::fwrite(text.data(), 1, text.size(), f) == text.size(), "fwrite");
    std::fclose(f);
    const Json loaded = load_config_from(path);
    const ConfigLoad report = load_config_report(path);
    std::remove(path.c_str());
    require(load_config_from(path) == fallback_config(), "load_config_from: a missing file");
    require(load_config_report(path).problem == ConfigProblem::missing,
            "load_config_report: a missing file");
    // Files over 1 MiB are refused unread.
    const bool usable = parsed.ok() && text.size() <= (size_t(1) << 20);
    require(loaded == (usable ? *parsed.value : fallback_config()),
            "load_config_from differs from parse_config");
    require(report.config == loaded, "load_config_report differs from load_config_from");
    require((report.problem == ConfigProblem::none) == usable,
            "load_config_report: a problem for a usable file, or none for an unusable one");
    // The text's own problem is the one the file's report gives, at the same place.
    if (!parsed.ok() && text.size() <= (size_t(1) << 20))
        require(report.problem == parsed.error->problem && report.line == parsed.error->line &&
                    report.column == parsed.error->column,
                "parse_config differs from load_config_report");
    // A place is given exactly where detail names one, and only inside the text.
    require((report.line > 0) == (report.column > 0) && (report.line > 0) == !report.detail.empty(),
            "load_config_report: detail and place disagree");
    if (report.line > 0)
        require(report.detail == "line " + std::to_string(report.line) + ", column " +
                                     std::to_string(report.column) &&
                    size_t(report.line) <= text.size() + 1 &&
                    size_t(report.column) <= text.size() + 1,
                "load_config_report: a place outside the text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    const auto parsed = parse_config(text);
    require(parsed.value.has_value() != parsed.error.has_value(), "parse_config");
    require(!parsed.error || parsed.error->problem != ConfigProblem::none, "parse_config");
    if (parsed.ok())
        require(parsed.value->is_object(), "parse_config: not an object");
    if (text.find('\0') != std::string::npos ||
        (size >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0))
        require(!parsed.ok(), "parse_config took a NUL byte or a byte-order mark");

    check_load(text, parsed);

    const Json config = parsed.ok() ? *parsed.value : fallback_config();
    check_describe(config);
    check_framing(config);

    // An address is the member's whole number when that lies in 0..65535, else a failure.
    const auto registers = object_or_empty(config, "registers");
    for (const char *key : {"sensor_type", "min_value", "max_value", "temperature"}) {
        const auto address = register_address(config, key);
        well_formed(address, "register_address");
        std::optional<long long> expected;
        if (registers.ok() && registers.value->contains(key)) {
            const auto whole = to_whole((*registers.value)[key], key);
            if (whole.ok() && *whole.value >= 0 && *whole.value <= 65535)
                expected = whole.value;
        }
        require(address.ok() == expected.has_value() && (!expected || *address.value == *expected),
                "register_address: not the member's whole number in 0..65535");
    }

    check_members(config);
    for (const char *map : {"registers", "sensor_types"}) {
        const auto it = config.find(map);
        if (it != config.end())
            check_members(*it);
    }
    return 0;
}
