/*
 * Asks a bus's IDs one by one and prints those that answer, as lines or as one JSON object. The
 * port and options are settled first, into a Target and a ScanPlan, so that a bad argument ends
 * the command before a link is opened. scan_bus then runs the plan and tells its steps to a
 * callback, while the ScanReport it returns decides the closing output and the exit code.
 * scan_port and scan_options return a value when they refuse, and nothing when the command may go
 * on.
 */
#include "cli/scan.h"

#include "base/text.h"
#include "cli/commands.h"
#include "cli/texts.h"
#include "device/rules.h"
#include "device/scan.h"
#include "link/endpoint.h"

namespace {

// The longest wait an ID may be given: a gateway's far side may be slow, but a scan of 247
// IDs at this takes 40 minutes already.
constexpr long long WAIT_MAX_MS = 10000;

Message ids_refused(const std::string &text, const IdsError &e) {
    switch (e.problem) {
    case IdsProblem::empty:
        return {"scan_ids_empty", {text}};
    case IdsProblem::not_an_id:
        return {"scan_ids_not_an_id", {text, e.part}};
    case IdsProblem::outside:
        return {"scan_ids_outside", {text, e.part}};
    case IdsProblem::backwards:
        return {"scan_ids_backwards", {text, e.part}};
    }
    // Reached only by a problem outside the cases above.
    return {"bad_value", {"--ids", text}};
}

// --ids and --wait.
std::optional<Message> scan_options(const Args &args, ScanPlan &plan) {
    // The default is the full range; a list from --ids replaces it rather than adding to it.
    for (int id = SLAVE_LOW; id <= SLAVE_HIGH; ++id)
        plan.ids.push_back(id);
    if (const std::string *v = args.value("--ids")) {
        auto ids = parse_ids(*v);
        if (ids.error)
            return ids_refused(*v, *ids.error);
        plan.ids = std::move(*ids.value);
    }
    if (const std::string *v = args.value("--wait")) {
        const auto ms = whole_number(*v);
        // Both ends are allowed: 1 and 10000 pass, 0 and 10001 are refused.
        if (!ms || *ms < 1 || *ms > WAIT_MAX_MS)
            return Message{"bad_value", {"--wait", *v}};
        plan.wait = std::chrono::milliseconds(*ms);
    }
    return std::nullopt;
}

// The port of --port, else config.json's, as doctor takes it.
std::optional<int> scan_port(Context &c, Target &t) {
    // A port already in the target wins, and the configured one is then not looked at here.
    if (!t.port.empty())
        return std::nullopt;
    const auto configured = c.map.port();
    if (!configured.ok())
        return report_failure(c.out, Refusal{Refused::config, {}, *configured.error});
    if (configured.value->empty())
        return report_usage(c.out, {"doctor_no_port", {}});
    if (auto m = gateway_port("port", *configured.value, c.args, t.port))
        return report_usage(c.out, *m);
    // As target_of gives a gateway's: no rate of ours.
    if (is_network(t.port))
        t.baud = 0;
    return std::nullopt;
}

std::string found_line(const ScanFound &f, const ReadPlan &plan, const std::string &lang) {
    const std::string id = std::to_string(f.id);
    if (!f.shown)
        return say(lang, "scan_read_failed", {id, link_text(*f.failure, lang)});
    return say(lang, "scan_found", {id, joined(settings_lines(*f.shown, plan, lang), ", ")});
}

Json found_json(const ScanFound &f) {
    Json j{{"id", f.id}};
    // Each ID found must have either words together with shown, or a failure: the optionals are
    // dereferenced on that rule alone.
    if (f.words)
        j.update(settings_json(*f.words, *f.shown));
    else
        j["error"] = failure_json(*f.failure);
    return j;
}

Json scan_json(const Target &t, const ScanReport &r) {
    Json j = target_json(t);
    // The scan asks every ID; the configured one is no part of it.
    j.erase("id");
    j["asked"] = r.asked;
    Json found = Json::array();
    for (const ScanFound &f : r.found)
        found.push_back(found_json(f));
    j["found"] = found;
    if (r.stopped)
        j["interrupted"] = true;
    if (r.line_failure)
        j["error"] = failure_json(*r.line_failure);
    return j;
}

} // namespace

int run_scan(Context &c) {
    Target t;
    if (auto m = target_of(c.args, c.map, false, t))
        return report_usage(c.out, *m);
    if (const auto refused = scan_port(c, t))
        return *refused;
    ScanPlan plan;
    if (auto m = scan_options(c.args, plan))
        return report_usage(c.out, *m);
    const auto read = plan_read(c.map);
    if (read.value)
        plan.read = *read.value;
    catch_interrupts();
    int exit = EXIT_DONE;
    // A failed read plan is not returned at once: its error goes along to open_target, and exit
    // holds the code to return when no link comes back.
    const auto link = open_target(c, t, read.error, exit);
    if (!link)
        return exit;
    const std::string &lang = c.out.lang();
    size_t answered = 0;
    const ScanReport r = scan_bus(*link, plan, c.map, interrupted(), [&](const ScanStep &s) {
        if (s.found) {
            ++answered;
            // Said as found: a long scan shows what it has, and a Ctrl-C loses nothing.
            if (!c.out.json())
                c.out.line(found_line(*s.found, plan.read, lang));
        }
        c.out.progress(say(lang, "scan_step",
                           {std::to_string(s.id), std::to_string(s.done), std::to_string(s.count),
                            std::to_string(answered)}));
    });
    c.out.progress("");
    // The object is printed before the outcome is judged, so an interrupted or failed scan still
    // gives its JSON; the error texts further down are for plain output only.
    if (c.out.json())
        c.out.object(scan_json(t, r));
    else if (!r.found.empty())
        c.out.line(
            say(lang, "scan_summary", {std::to_string(r.found.size()), std::to_string(r.asked)}));
    if (r.stopped)
        return stop_interrupted(c.out, *link);
    link->close();
    if (r.line_failure) {
        if (!c.out.json())
            c.out.error(failure_text(*r.line_failure, lang));
        return EXIT_FAILED;
    }
    // An ID that answered but could not be read still stands in found, so a scan with just that
    // one ends in EXIT_DONE.
    if (r.found.empty()) {
        if (!c.out.json())
            c.out.error(say(lang, "scan_none", {std::to_string(r.asked)}));
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}
