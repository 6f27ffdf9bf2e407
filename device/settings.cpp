/*
 * Turns the configuration and the operator's input into read and save plans, carries those plans
 * out over a link, and converts register words into values to show. Planning does no
 * communication: a missing address, a bad scale or a value that does not fit comes back as a
 * refusal before a link is involved. A plan carries its addresses and scales along, so the same
 * ones serve the exchange and the display of its outcome. After a save, the registers are read
 * back and compared word by word with what the plan wrote.
 */
#include "device/settings.h"

#include "device/rules.h"
#include "device/units.h"
#include "link/encoding.h"
#include "link/modbus_client.h"

#include <algorithm>

namespace {

// The addresses of `keys` in order, or the first lookup's refusal.
std::optional<Refusal> look_up(const TransmitterMap &config,
                               std::initializer_list<const char *> keys,
                               std::initializer_list<int *> out) {
    // Keys and outputs are paired by position, so both lists must have the same length and order.
    // On a refusal the outputs before the failing key are already filled; callers drop the whole
    // plan then.
    auto into = out.begin();
    for (const char *key : keys) {
        const auto a = config.address(key);
        if (!a.ok())
            return Refusal{Refused::address, key, *a.error, 0, config.lacks(key)};
        **into++ = *a.value;
    }
    return std::nullopt;
}

// One holding register at each address, in order, until one fails.
std::optional<LinkError> read_holding(ModbusRTU &link, const Ask &ask,
                                      std::initializer_list<std::pair<int, uint16_t *>> reads) {
    for (const auto &[address, into] : reads) {
        const RegistersResult r = link.read_registers(ask, address, 1);
        // Outputs after the failing address keep their old values, so callers must not use the set
        // once an error is returned.
        if (r.error)
            return r.error;
        *into = r.value->front();
    }
    return std::nullopt;
}

Refusal bad_config(const ConfigIssue &issue) {
    return Refusal{Refused::config, {}, issue};
}

} // namespace

Checked<ReadPlan> plan_read(const TransmitterMap &config) {
    ReadPlan p;
    // The addresses are checked first, then the scale of the minimum, then that of the maximum;
    // the first problem found is the one reported.
    if (auto refusal = look_up(config, {"sensor_type", "min_value", "max_value", "temperature"},
                               {&p.type, &p.min, &p.max, &p.temperature}))
        return Checked<ReadPlan>::failure(*refusal);
    // Refused before anything is sent: a read could not be shown with such a scale.
    const auto &min_scale = config.min_scale();
    if (!min_scale.ok())
        return Checked<ReadPlan>::failure(bad_config(*min_scale.error));
    const auto &max_scale = config.max_scale();
    if (!max_scale.ok())
        return Checked<ReadPlan>::failure(bad_config(*max_scale.error));
    p.min_scale = *min_scale.value;
    p.max_scale = *max_scale.value;
    return {p, std::nullopt};
}

WordsRead read_words(ModbusRTU &link, const ReadPlan &plan) {
    return read_words(link, link.ask(), plan);
}

// Four separate requests, three for holding registers and one for an input register, so the words
// need not belong to one instant. One failure discards those already read.
WordsRead read_words(ModbusRTU &link, const Ask &ask, const ReadPlan &plan) {
    Words w;
    if (auto error =
            read_holding(link, ask, {{plan.type, &w.type}, {plan.min, &w.min}, {plan.max, &w.max}}))
        return WordsRead::failure(*error);
    const RegistersResult t = link.read_input_registers(ask, plan.temperature, 1);
    if (t.error)
        return WordsRead::failure(*t.error);
    w.temperature = t.value->front();
    return WordsRead::success(w);
}

std::optional<std::string> type_name(const TransmitterMap &config, long long code) {
    const auto &types = config.sensor_types();
    if (!types.ok())
        return std::nullopt;
    std::optional<std::string> name;
    // The loop runs on after a match, so if two types share a code the later name is returned.
    // Types whose own code is in error are passed over.
    for (const auto &type : *types.value)
        if (type.code.ok() && *type.code.value == code)
            name = type.name;
    return name;
}

std::vector<std::string> type_names(const TransmitterMap &config) {
    std::vector<std::string> names;
    const auto &types = config.sensor_types();
    // A type whose code is in error is listed too; plan_save() refuses it if it is chosen. The
    // list is empty when the types cannot be read.
    if (types.ok())
        for (const auto &type : *types.value)
            names.push_back(type.name);
    return names;
}

namespace {
// The sensor type and range the words show at these scales.
Shown settings_shown(const Words &words, double min_scale, double max_scale,
                     const TransmitterMap &config) {
    // Leaves the temperature unset, since a save's read-back has none; shown_values() adds it.
    Shown s;
    s.type_code = words.type;
    s.type_name = type_name(config, words.type);
    s.min = range_from_word(words.min, min_scale);
    s.max = range_from_word(words.max, max_scale);
    return s;
}
} // namespace

Shown shown_values(const Words &words, const ReadPlan &plan, const TransmitterMap &config) {
    Shown s = settings_shown(words, plan.min_scale, plan.max_scale, config);
    s.temperature = temperature_text(words.temperature);
    return s;
}

Checked<SavePlan> plan_save(const TransmitterMap &config, const Asked &asked) {
    const std::string &sensor = asked.type;
    const double min = asked.min, max = asked.max;
    SavePlan p;
    if (auto refusal =
            look_up(config, {"sensor_type", "min_value", "max_value"}, {&p.type, &p.min, &p.max}))
        return Checked<SavePlan>::failure(*refusal);
    const auto &types = config.sensor_types();
    if (!types.ok())
        return Checked<SavePlan>::failure(bad_config(*types.error));
    // The first entry of that name is used. When no entry matches, `p.code` keeps SavePlan's
    // initial value and goes on to the range check below.
    const auto entry = std::find_if(types.value->begin(), types.value->end(),
                                    [&sensor](const auto &type) { return type.name == sensor; });
    if (entry != types.value->end()) {
        if (!entry->code.ok())
            return Checked<SavePlan>::failure(bad_config(*entry->code.error));
        p.code = *entry->code.value;
    }
    // The code must fit one unsigned 16-bit register: 65535 passes, 65536 is refused.
    if (p.code < 0 || p.code > 65535)
        return Checked<SavePlan>::failure({Refused::type_code, {}, {}, double(p.code)});
    // Nothing is written unless every value fits its register.
    struct Range {
        const char *key, *scale;
        double value;
        uint16_t *word;
        double *factor;
    };
    // Each row ties a limit to its scale and to the plan fields it fills, so both limits pass the
    // same checks. The minimum comes first: if both are bad, its refusal is returned.
    for (const Range &r : {Range{"min", "min_scale", min, &p.min_word, &p.min_scale},
                           Range{"max", "max_scale", max, &p.max_word, &p.max_scale}}) {
        if (!range_accepted(r.value))
            return Checked<SavePlan>::failure({Refused::limits, r.key, {}, r.value});
        const auto &scale = config.scale(r.scale);
        if (!scale.ok())
            return Checked<SavePlan>::failure(bad_config(*scale.error));
        const auto whole = scaled_whole(r.value, *scale.value);
        // Limits are signed, unlike the type code: a scaled value of 32767 passes and 32768 is
        // refused, as is one for which scaled_whole() gives nothing.
        if (!whole || *whole < -32768 || *whole > 32767)
            return Checked<SavePlan>::failure({Refused::range, r.key, {}, r.value});
        *r.word = raw16(*whole);
        *r.factor = *scale.value;
    }
    return {p, std::nullopt};
}

// Computed back from the register words, not from the numbers asked for, so it tells what the
// registers are meant to hold.
WrittenRange written_range(const SavePlan &plan) {
    return {range_from_word(plan.min_word, plan.min_scale),
            range_from_word(plan.max_word, plan.max_scale), plan.min_scale, plan.max_scale};
}

// Type, then minimum, then maximum, each sent only if the one before succeeded. Nothing is undone
// on failure: if the maximum fails, the new type and minimum have already been written.
std::optional<LinkError> write_settings(ModbusRTU &link, const SavePlan &plan) {
    WriteResult w = link.write_registers(plan.type, {plan.code});
    if (w.ok())
        w = link.write_register(plan.min, plan.min_word);
    if (w.ok())
        w = link.write_register(plan.max, plan.max_word);
    return w.error;
}

// Compares raw words, so no scale or rounding plays a part. If 0 and 1000 were written as the
// range and 0 and 2000 are held, only `max_value` is listed. mismatch_shown() relies on these key
// names.
std::vector<Mismatch> compare_written(const SavePlan &plan, const Words &held) {
    std::vector<Mismatch> out;
    const Mismatch each[] = {{"sensor_type", plan.code, held.type},
                             {"min_value", plan.min_word, held.min},
                             {"max_value", plan.max_word, held.max}};
    for (const Mismatch &m : each)
        if (m.wrote != m.holds)
            out.push_back(m);
    return out;
}

MismatchShown mismatch_shown(const Mismatch &m, const SavePlan &plan,
                             const TransmitterMap &config) {
    MismatchShown s;
    // The type is a code, not a scaled quantity, so it is shown unscaled, with names where the
    // configuration has them.
    if (m.key == "sensor_type") {
        s.field = "type";
        s.held = double(m.holds);
        s.wrote = double(m.wrote);
        s.held_name = type_name(config, m.holds);
        s.wrote_name = type_name(config, m.wrote);
        return s;
    }
    // Any key other than `sensor_type` and `min_value` is taken as the maximum.
    const bool min = m.key == "min_value";
    s.field = min ? "min" : "max";
    s.scale = min ? plan.min_scale : plan.max_scale;
    // Range values in a mismatch from compare_written() came from 16-bit words, so the cast loses
    // nothing.
    s.held = range_from_word(uint16_t(m.holds), s.scale);
    s.wrote = range_from_word(uint16_t(m.wrote), s.scale);
    return s;
}

Shown shown_after_save(const Words &held, const SavePlan &plan, const TransmitterMap &config) {
    // Uses the scales the save was planned with, so the held words are read the way the written
    // ones were made.
    return settings_shown(held, plan.min_scale, plan.max_scale, config);
}

Verification verify_settings(ModbusRTU &link, const SavePlan &plan) {
    Verification v;
    Words held;
    v.error = read_holding(link, link.ask(),
                           {{plan.type, &held.type}, {plan.min, &held.min}, {plan.max, &held.max}});
    // An empty mismatch list means agreement only when `error` is absent: after a failed read the
    // list is empty as well, and `held` stays unset.
    if (!v.error) {
        v.mismatches = compare_written(plan, held);
        v.held = held;
    }
    return v;
}
