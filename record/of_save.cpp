/*
 * Builds the history's record of one save from the facts gathered while saving. The stamp comes
 * first, then the save's fields are laid over it: the setting found, the one asked for, the one
 * read back, and a verdict drawn from the outcome. Raw words become the operator's units through
 * the shown_ functions and the configuration.
 */
#include "record/of_save.h"

#include "link/endpoint.h"
#include "link/link_error.h"
#include "record/stamp.h"

#include <algorithm>

namespace {

SensorSetting setting_of(const Shown &s) {
    SensorSetting out;
    out.type_code = s.type_code;
    out.type_name = s.type_name;
    out.min = s.min;
    out.max = s.max;
    return out;
}

} // namespace

// Sets or clears every field but the stamp's (time, program, version, host, user), so nothing from
// an earlier fill remains in a reused record.
void fill_save_record(SaveRecord &r, const SaveFacts &f, const TransmitterMap &config) {
    r.technician = f.technician;
    r.tag = f.tag;
    r.port = f.target.port;
    // A gateway's serial side runs at the rate set in the gateway: none of ours to record.
    if (is_network(f.target.port) || f.target.baud <= 0)
        r.baud.reset();
    else
        r.baud = f.target.baud;
    r.device_id = f.target.slave;

    r.found.reset();
    if (f.found) {
        FoundSetting found;
        found.setting = setting_of(shown_values(*f.found, f.read_plan, config));
        // The word counts hundredths of a degree: 2345 becomes 23.45. Dividing by 100.0 keeps the
        // fraction.
        found.temperature = f.found->temperature / 100.0;
        r.found = found;
    }

    r.asked.type_code = f.plan.code;
    // The name asked for, where the configuration has it (several types may share a code).
    const std::vector<std::string> names = type_names(config);
    if (std::find(names.begin(), names.end(), f.asked.type) != names.end())
        r.asked.type_name = f.asked.type;
    else
        r.asked.type_name.reset();
    r.asked.min = f.asked.min;
    r.asked.max = f.asked.max;

    const Verification &check = f.outcome.check;
    r.left.reset();
    // Converted with the save's plan, where the found values above use the plan they were read
    // with.
    if (check.held)
        r.left = setting_of(shown_after_save(*check.held, f.plan, config));

    r.differences.clear();
    r.failure.clear();
    // The order matters: an empty mismatch list means verified only once the writes have succeeded
    // and a read-back exists, so those cases are ruled out first.
    if (f.outcome.write_error) {
        r.verdict = Verdict::failed;
        r.failure = "the save failed: " + english_text(*f.outcome.write_error);
    } else if (check.error) {
        r.verdict = Verdict::failed;
        r.failure = "written, but the read-back failed: " + english_text(*check.error);
    } else if (!check.held) {
        // The writes went through, and the command stopped before reading them back.
        r.verdict = Verdict::failed;
        r.failure = "written, but not read back";
    } else if (!check.mismatches.empty()) {
        r.verdict = Verdict::mismatch;
        for (const Mismatch &m : check.mismatches) {
            const MismatchShown s = mismatch_shown(m, f.plan, config);
            r.differences.push_back({s.field, s.wrote, s.held});
        }
    } else {
        r.verdict = Verdict::verified;
    }
}

SaveRecord record_of_save(const SaveFacts &facts, const TransmitterMap &config) {
    SaveRecord r = stamped_record();
    fill_save_record(r, facts, config);
    return r;
}
