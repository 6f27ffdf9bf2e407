/*
 * Carries out the commands that list the ports, search for a transmitter, read it, write its
 * sensor type and range, and watch its temperature, and gives each result as text lines or JSON
 * objects. A command settles its arguments first, then starts the outputs, and only then uses a
 * port, so that a refused call costs no exchange. Read and write get their opened session from
 * open_target(); watch makes its own and lets each tick open it, since it has to outlast a lost
 * link. A signal just sets a shared flag: the commands look at it between exchanges and leave
 * through stop_interrupted(), and the search is handed the flag itself. The number returned is the
 * exit status.
 */
#include "cli/commands.h"

#include "app/file_access.h"
#include "base/system_text.h"
#include "base/text.h"
#include "cli/history.h"
#include "cli/row_file.h"
#include "cli/texts.h"
#include "cli/trace.h"
#include "device/connection.h"
#include "device/link_watch.h"
#include "device/rules.h"
#include "device/trend.h"
#include "device/units.h"
#include "texts/failure_texts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

// The trailing space is added here, so the callers below join the value straight on.
std::string label(const std::string &lang, const char *key) {
    return text(lang, key) + " ";
}

} // namespace

// The plan's refusal comes first, then the session's parameters, then the outputs, and last the
// opening, so that whatever can be refused without the port leaves it untouched. A null result
// means that the failure has been reported and `exit` holds the status. On success `exit` is not
// written, so callers set it beforehand.
std::shared_ptr<Session> open_target(Context &c, const Target &t,
                                     const std::optional<Refusal> &refused, int &exit) {
    if (refused) {
        exit = report_failure(c.out, *refused, target_json(t));
        return nullptr;
    }
    auto made = Session::make(c.map, t, c.tap);
    if (made.error) {
        exit = report_failure(c.out, *made.error, target_json(t));
        return nullptr;
    }
    if (const auto refused_output = start_outputs(c)) {
        exit = *refused_output;
        return nullptr;
    }
    if (const auto opened = (*made.value)->open(); opened.error) {
        exit = report_open_failure(c.out, t.port, opened.error);
        return nullptr;
    }
    return *made.value;
}

// The wait for a late answer comes before close(): in the other order the port would be free while
// an answer could still arrive. The status depends on which signal came first.
int stop_interrupted(Output &out, Session &link) {
    link.settle();
    link.close();
    out.error(text(out.lang(), "interrupted"));
    return interrupted_exit();
}

namespace {

using Clock = std::chrono::steady_clock;

// How often a watch reads, and how many times (-1: until it is stopped).
struct WatchOptions {
    // Seconds from one tick to the next; watch_options() takes values above 0 and up to 86400, a
    // day.
    double interval = 1.0;
    long long count = -1;
};

// --interval and --count; the usage exit when one is refused.
std::optional<int> watch_options(Context &c, WatchOptions &o) {
    // An option that is not given leaves the default in `o`. A refused one has already been
    // reported when its exit status comes back.
    if (const std::string *v = c.args.value("--interval")) {
        const auto x = real_number(*v);
        if (!x || *x <= 0 || *x > 86400)
            return report_usage(c.out, {"bad_value", {"--interval", *v}});
        o.interval = *x;
    }
    if (const std::string *v = c.args.value("--count")) {
        const auto n = whole_number(*v);
        if (!n || *n < 1)
            return report_usage(c.out, {"bad_value", {"--count", *v}});
        o.count = *n;
    }
    return std::nullopt;
}

int log_failed(Output &out, const std::string &path, const RowFile &log) {
    out.error(say(out.lang(), "write_failed", {path, errno_text(log.error())}));
    return EXIT_FAILED;
}

// One tick of a watch: the temperature's word, or why there is none. `opened` is false when
// the port, closed before the tick, did not open.
struct Tick {
    std::optional<LinkError> failure;
    std::optional<uint16_t> word;
    bool opened = true;
};

// Opens the port when it is closed, be it at the first tick or after a port failure, so
// run_watch() does no opening of its own. If the opening fails, temperature() is not called and
// `opened` turns false, which lets tell_tick() word the failure as one of connecting.
Tick read_tick(Session &link, int address) {
    Tick t;
    if (!link.is_open()) {
        t.failure = link.open().error;
        t.opened = !t.failure;
    }
    if (t.opened) {
        const auto r = link.temperature(address);
        t.failure = r.error;
        t.word = r.value;
    }
    return t;
}

// The state is "ok" or the failure in English, whatever the output language, so that the rows of
// one log stay alike. A tick without a reading passes an empty word.
std::string tick_csv_row(const std::string &when, const Tick &t) {
    return sample_csv_row(when, {std::chrono::steady_clock::now(), t.word,
                                 t.failure ? english_text(*t.failure) : "ok",
                                 std::chrono::system_clock::now()});
}

// Relies on read_tick(): a tick without a failure has a word, which is dereferenced here. The word
// counts hundredths, so 2150 is given as 21.5 in JSON, with the raw word beside it.
void tell_tick(Output &out, const std::string &when, const Tick &t, const std::string &port) {
    if (t.failure) {
        if (out.json())
            out.object(Json{{"time", when}, {"error", failure_json(*t.failure)}});
        else
            out.line(when + "  " +
                     (t.opened ? link_text(*t.failure, out.lang())
                               : connect_text(port, t.failure, out.lang())));
    } else if (out.json()) {
        out.object(Json{{"time", when}, {"temperature", *t.word / 100.0}, {"word", *t.word}});
    } else {
        out.line(when + "  " + temperature_text(*t.word));
    }
}

// Waits, in short steps so that a stop is seen soon, for the tick a period after `last`, and
// gives its time. A late tick starts at once; the ones it missed are not made up in a burst.
Clock::time_point wait_for_tick(Clock::time_point last, Clock::duration period,
                                const std::function<bool()> &stop) {
    // Counting from `last` and not from now keeps the rhythm: with a period of 1 s, a tick due at
    // 10.0 that ends at 10.3 is followed by one at 11.0. If it ends at 12.4, the next is due at
    // 12.4 and later ones count from there.
    Clock::time_point next = last + period;
    const auto now = Clock::now();
    if (next < now)
        next = now;
    // A sleep lasts about 50 ms at most before `stop` is asked again. The clock may pass `next`
    // between the test and the sleep; the duration is then negative and sleep_for returns at once.
    while (!stop() && Clock::now() < next)
        std::this_thread::sleep_for(
            std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(50)));
    return next;
}

} // namespace

Json target_json(const Target &t) {
    // A gateway's rate is the one set in it: none of ours.
    return Json{
        {"port", t.port}, {"baud", t.baud > 0 ? Json(t.baud) : Json(nullptr)}, {"id", t.slave}};
}

Json mismatches_json(const std::vector<Mismatch> &mismatches) {
    Json list = Json::array();
    for (const Mismatch &m : mismatches)
        list.push_back(Json{{"register", m.key}, {"wrote", m.wrote}, {"holds", m.holds}});
    return list;
}

// The min and max outside "words" are the range as the registers hold it; those inside are the
// plan's raw register words.
Json written_json(const std::string &type, const SavePlan &p, const WrittenRange &w) {
    return Json{{"type", type},
                {"type_code", p.code},
                {"min", w.min},
                {"max", w.max},
                {"words", Json{{"type", p.code}, {"min", p.min_word}, {"max", p.max_word}}}};
}

// With 20.57 asked and 20.6 held, the object has min 20.57, and no max if that is held as asked.
// An empty object becomes nullopt, so the caller leaves the whole key out.
std::optional<Json> asked_json(const WrittenRange &w, double min, double max) {
    Json j = Json::object();
    if (min != w.min)
        j["min"] = min;
    if (max != w.max)
        j["max"] = max;
    if (j.empty())
        return std::nullopt;
    return j;
}

std::vector<std::string> written_lines(const std::string &type, const WrittenRange &w, double min,
                                       double max, const std::string &lang) {
    // The value held comes first, with the decimals of its scale, and the one asked follows where
    // it differs: 20.6 held at a scale of 10 for 20.57 asked gives "20.6" and then the "asked"
    // text with 20.57.
    const auto value = [&](double held, double asked, double scale) {
        const std::string shown = range_text(held, scale);
        return asked == held ? shown : shown + " " + say(lang, "asked", {number_text(asked)});
    };
    return {label(lang, "type") + type, label(lang, "min") + value(w.min, min, w.min_scale),
            label(lang, "max") + value(w.max, max, w.max_scale)};
}

std::string mismatch_text(const Mismatch &m, const SavePlan &plan, const TransmitterMap &config,
                          const std::string &lang) {
    const MismatchShown s = mismatch_shown(m, plan, config);
    // A type is a code, shown by its name or else as a whole number; range_text() would give it at
    // least one decimal. The other fields are range values and take the decimals of their scale.
    const auto value = [&](double v, const std::optional<std::string> &name) {
        if (s.field == "type")
            return name ? *name : std::to_string((long long)v);
        return range_text(v, s.scale);
    };
    return say(lang, "mismatch",
               {field_name(s.field, QString::fromStdString(lang)).toStdString(),
                value(s.held, s.held_name), value(s.wrote, s.wrote_name)});
}

// The JSON object has to name an error, so a missing reason becomes open_failed with code 0. The
// text form passes `why` on as it is and leaves a missing reason to connect_text().
int report_open_failure(Output &out, const std::string &port, const std::optional<LinkError> &why) {
    const LinkError e = why.value_or(LinkError{LinkFailure::open_failed, 0, {}});
    if (out.json()) {
        Json j{{"port", port}};
        j["error"] = failure_json(e);
        out.object(j);
    } else {
        out.error(connect_text(port, why, out.lang()));
    }
    return EXIT_FAILED;
}

std::vector<std::string> settings_lines(const Shown &s, const ReadPlan &plan,
                                        const std::string &lang) {
    return {label(lang, "type") + (s.type_name ? *s.type_name : std::to_string(s.type_code)),
            label(lang, "min") + range_text(s.min, plan.min_scale),
            label(lang, "max") + range_text(s.max, plan.max_scale),
            label(lang, "temperature") + s.temperature};
}

// A code that has no name gives a null type, while type_code and the raw words still tell a script
// what the registers hold.
Json settings_json(const Words &w, const Shown &s) {
    Json j = Json::object();
    j["type"] = s.type_name ? Json(*s.type_name) : Json(nullptr);
    j["type_code"] = s.type_code;
    j["min"] = s.min;
    j["max"] = s.max;
    j["temperature"] = w.temperature / 100.0;
    j["words"] =
        Json{{"type", w.type}, {"min", w.min}, {"max", w.max}, {"temperature", w.temperature}};
    return j;
}

int run_ports(Context &c) {
    Message error;
    const auto ports = listed_ports(c.args, error);
    if (!ports)
        return report_usage(c.out, error);
    if (const auto refused = start_outputs(c))
        return *refused;
    // One object per port, so an empty list prints no object at all; the no_ports text is for
    // people.
    if (c.out.json()) {
        for (const PortEntry &p : *ports)
            c.out.object(Json{{"port", p.name}, {"description", p.description}});
        return EXIT_DONE;
    }
    if (ports->empty())
        c.out.line(text(c.out.lang(), "no_ports"));
    // The description column starts two spaces after the longest name: with COM3 and COM10 the
    // width is 5, so COM3 is followed by 3 spaces and COM10 by 2. An entry without a description
    // is printed bare, with no trailing spaces.
    size_t width = 0;
    for (const PortEntry &p : *ports)
        width = std::max(width, p.name.size());
    for (const PortEntry &p : *ports)
        c.out.line(p.description.empty()
                       ? p.name
                       : p.name + std::string(width - p.name.size() + 2, ' ') + p.description);
    return EXIT_DONE;
}

int run_find(Context &c) {
    Target t;
    // With `false`, --port may be left out: the search goes over the listed ports and takes just
    // the rate and the id from the target.
    if (auto m = target_of(c.args, c.map, false, t))
        return report_usage(c.out, *m);
    Message error;
    const auto ports = listed_ports(c.args, error);
    if (!ports)
        return report_usage(c.out, error);
    // Framing that a session would refuse ends the command here, before any port is probed.
    if (const auto refused = refused_framing(c.map, t.baud, t.slave))
        return report_failure(c.out, *refused);
    if (const auto refused = start_outputs(c))
        return *refused;
    SearchPlan plan = plan_search(*ports, t.baud, t.slave, c.config);
    plan.tap = c.tap;
    catch_interrupts();
    size_t step = 0;
    const std::string searching = text(c.out.lang(), "detecting");
    // Joined as the command ends: a probe the search gave up still ends within its timeouts.
    ProbeThreads probes;
    // The search gets the interrupt flag itself and tells through r.stopped that it gave up for
    // it. The callback numbers the rates as they are announced, so the second of five ends in
    // "(2/5)".
    const SearchResult r = search_transmitter(plan, c.config, interrupted(), probes, [&](int baud) {
        ++step;
        c.out.progress(searching + " " + std::to_string(baud) + " baud (" + std::to_string(step) +
                       "/" + std::to_string(plan.rates.size()) + ")");
    });
    c.out.progress("");
    if (r.stopped) {
        c.out.error(text(c.out.lang(), "interrupted"));
        return interrupted_exit();
    }
    if (r.failure)
        return report_failure(c.out, *r.failure);
    // Finding nothing is an answer, not an error object: JSON says found false, without port and
    // baud, yet the exit status is EXIT_FAILED.
    if (c.out.json()) {
        Json j{{"found", bool(r.found)}};
        if (r.found) {
            j["port"] = r.found->port;
            j["baud"] = r.found->baud;
        }
        c.out.object(j);
    } else if (r.found) {
        c.out.line(say(c.out.lang(), "detected", {r.found->port}));
        c.out.line(say(c.out.lang(), "found_rate", {std::to_string(r.found->baud)}));
    } else {
        c.out.error(text(c.out.lang(), "not_found_cli"));
    }
    return r.found ? EXIT_DONE : EXIT_FAILED;
}

int run_read(Context &c) {
    Target t;
    if (auto m = target_of(c.args, c.map, true, t))
        return report_usage(c.out, *m);
    // A failed plan is not looked at here: open_target() reports plan.error and returns null, so
    // plan.value is dereferenced only past that point.
    const auto plan = plan_read(c.map);
    catch_interrupts();
    int exit = EXIT_DONE;
    const auto link = open_target(c, t, plan.error, exit);
    if (!link)
        return exit;
    // A signal may have come during the opening. Seen here, it saves an exchange whose result
    // would be dropped.
    if (interrupted().load())
        return stop_interrupted(c.out, *link);
    const WordsRead r = link->read(*plan.value);
    if (interrupted().load())
        return stop_interrupted(c.out, *link);
    // What follows works on the words already read, so the port is let go first, whether the read
    // succeeded or not.
    link->close();
    if (r.error)
        return report_failure(c.out, *r.error, target_json(t));
    const Shown s = shown_values(*r.value, *plan.value, c.map);
    if (c.out.json()) {
        Json j = target_json(t);
        // update() puts the settings beside port, baud and id in one flat object; the two sets of
        // keys do not overlap.
        j.update(settings_json(*r.value, s));
        c.out.object(j);
        return EXIT_DONE;
    }
    for (const std::string &line : settings_lines(s, *plan.value, c.out.lang()))
        c.out.line(line);
    // As the window does: the values are shown, and the unknown code is said.
    if (!s.type_name)
        c.out.error(say(c.out.lang(), "unknown_type", {std::to_string(s.type_code)}));
    return EXIT_DONE;
}

int run_write(Context &c) {
    Target t;
    if (auto m = target_of(c.args, c.map, true, t))
        return report_usage(c.out, *m);
    // The later dereferences of args.value() for these three options rely on this check.
    for (const char *option : {"--type", "--min", "--max"})
        if (!c.args.has(option))
            return report_usage(c.out, {"missing_option", {option}});
    const std::string type = *c.args.value("--type");
    const std::vector<std::string> names = type_names(c.map);
    // The window cannot send a name it does not list; here a typing error must not become
    // code 0 on the transmitter.
    if (std::find(names.begin(), names.end(), type) == names.end())
        return report_usage(c.out, {"unknown_type_name", {type, joined(names, ", ")}});
    // Index 0 is the minimum and 1 the maximum, in step with range_options.
    double range[2];
    const char *range_options[] = {"--min", "--max"};
    for (int i = 0; i < 2; ++i) {
        const std::string &v = *c.args.value(range_options[i]);
        // As typed in the window's fields: "-20,5" and "-20.5" alike.
        const auto x = typed_number(v);
        if (!x)
            return report_usage(c.out, {"bad_value", {range_options[i], v}});
        range[i] = *x;
    }
    // A refused plan goes on to open_target(), which reports it. The history is checked just for a
    // plan that can be carried out, and before the port is opened, so that its refusal comes
    // before anything is written.
    const auto plan = plan_save(c.map, {type, range[0], range[1]});
    if (plan.ok())
        if (const auto refused = check_history(c))
            return *refused;
    // Before the port is opened: a Ctrl-C from here on lets the save run its three writes.
    catch_interrupts();
    int exit = EXIT_DONE;
    const auto link = open_target(c, t, plan.error, exit);
    if (!link)
        return exit;
    if (interrupted().load())
        return stop_interrupted(c.out, *link);
    // As found, for the record: a read that fails leaves it unknown, and the save goes ahead.
    SaveFacts facts;
    facts.target = t;
    facts.asked = {type, range[0], range[1]};
    facts.plan = *plan.value;
    facts.technician = c.args.value("--technician") ? *c.args.value("--technician") : "";
    facts.tag = c.args.value("--tag") ? *c.args.value("--tag") : "";
    // This has to come before the save, which overwrites the registers read here.
    if (const auto read = plan_read(c.map); read.ok()) {
        facts.read_plan = *read.value;
        facts.found = link->read(*read.value).value;
    }
    // The last point at which an interruption leaves the transmitter as it was, so no record is
    // made.
    if (interrupted().load())
        return stop_interrupted(c.out, *link);
    SaveRecorder recorder(c);
    // What a record that did not go where it was asked says: in the JSON object, and on
    // standard error after the save's own lines; a record not written fails the command.
    const auto with_record = [](Json j, const RecordOutcome &r) {
        if (!r.notice.empty())
            j["record"] = r.json;
        return j;
    };
    const auto told = [&](const RecordOutcome &r, int status) {
        if (!r.notice.empty() && !c.out.json())
            c.out.error(r.notice);
        // A missing record turns a success into EXIT_FAILED but does not hide another status: an
        // interrupted or failed save keeps its own.
        return r.recorded || status != EXIT_DONE ? status : EXIT_FAILED;
    };
    // A signal that comes during the save is looked at once save() has returned, so the record
    // gets the outcome of the writes, without a check.
    const auto written = link->save(*plan.value);
    facts.outcome.write_error = written.error;
    if (interrupted().load()) {
        const RecordOutcome r = recorder.record(facts);
        // The arguments are evaluated before told() runs, so the interruption is said first and
        // the record's notice after it. The other returns through told() with a report inside work
        // the same way.
        return told(r, stop_interrupted(c.out, *link));
    }
    if (written.error) {
        link->close();
        const RecordOutcome r = recorder.record(facts);
        return told(r, report_failure(c.out, *written.error, with_record(target_json(t), r)));
    }
    // Two bad outcomes are kept apart: v.error, when the check itself could not be done, and
    // mismatches, when it was done and registers hold something else. The second is listed
    // register by register.
    const Verification v = link->verify(*plan.value);
    facts.outcome.check = v;
    if (interrupted().load()) {
        const RecordOutcome r = recorder.record(facts);
        return told(r, stop_interrupted(c.out, *link));
    }
    link->close();
    const RecordOutcome r = recorder.record(facts);
    if (v.error)
        return told(r, report_failure(c.out, *v.error, with_record(target_json(t), r)));
    const SavePlan &p = *plan.value;
    // The scales were usable to the save's plan.
    const WrittenRange held = written_range(p);
    Json j = target_json(t);
    // `held` is worked out from the plan's words, not from the registers read back; what differs
    // there goes under "mismatches".
    j["written"] = written_json(type, p, held);
    if (const auto asked = asked_json(held, range[0], range[1]))
        j["asked"] = *asked;
    j["verified"] = v.ok();
    if (!v.ok())
        j["mismatches"] = mismatches_json(v.mismatches);
    if (c.out.json()) {
        c.out.object(with_record(j, r));
    } else if (v.ok()) {
        c.out.line(text(c.out.lang(), "saved"));
        for (const std::string &line : written_lines(type, held, range[0], range[1], c.out.lang()))
            c.out.line(line);
    } else {
        for (const Mismatch &m : v.mismatches)
            c.out.error(mismatch_text(m, p, c.map, c.out.lang()));
    }
    return told(r, v.ok() ? EXIT_DONE : EXIT_FAILED);
}

int run_watch(Context &c) {
    Target t;
    if (auto m = target_of(c.args, c.map, true, t))
        return report_usage(c.out, *m);
    WatchOptions o;
    if (const auto refused = watch_options(c, o))
        return *refused;
    // Looked up once, before the port is used: a configuration without a usable temperature
    // address ends the command instead of failing at each tick.
    const auto address = c.map.address("temperature");
    if (!address.ok())
        return report_failure(
            c.out,
            Refusal{Refused::address, "temperature", *address.error, 0, c.map.lacks("temperature")},
            target_json(t));
    // Made here so that bad parameters are refused at once. The first tick opens the port, so one
    // that is away does not end the watch.
    auto made = Session::make(c.map, t, c.tap);
    if (made.error)
        return report_failure(c.out, *made.error, target_json(t));
    if (const auto refused = start_outputs(c))
        return *refused;
    // The log of --csv: a row a sample, flushed as it is written, so that a watch cut short
    // keeps every sample it took.
    RowFile log;
    // Opened after start_outputs() has accepted the arguments and before the first tick, so a log
    // that cannot be opened costs no exchange.
    const std::string *log_path = c.args.value("--csv");
    if (log_path && !log.open(*log_path, c.args.append, SAMPLES_CSV_HEADER))
        return log_failed(c.out, *log_path, log);
    catch_interrupts();

    // Goes through a duration in double so that fractions survive: 0.25 becomes 250 ms in the
    // clock's own ticks.
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.interval));
    std::shared_ptr<Session> link = *made.value;
    bool any_failed = false;
    auto next = Clock::now();
    // A reader that is gone ends the watch: its lines would reach no one; so does a trace that
    // can take no more frames.
    const auto stop = [&] {
        return interrupted().load() || c.out.output_failure().has_value() || c.trace->failed();
    };
    // A negative count sets no limit. With --count 3, n takes the values 0, 1 and 2.
    for (long long n = 0; (o.count < 0 || n < o.count) && !stop(); ++n) {
        // A line per tick, whatever happened: a lost link shows, and is tried again.
        const Tick tick = read_tick(*link, *address.value);
        const std::string when = time_stamp();
        // A log that takes no more rows ends the watch at once, before this tick is shown.
        if (log.is_open() && !log.put(tick_csv_row(when, tick))) {
            link->close();
            return log_failed(c.out, *log_path, log);
        }
        if (tick.failure) {
            any_failed = true;
            // A port that failed is opened afresh on the next tick; a silent device is not
            // a reason to drop a port that works.
            if (port_failed(*tick.failure) && link->is_open()) {
                // The new session is made but not opened; read_tick() does that on the next tick.
                // The dereference counts on make() having accepted the same arguments before.
                link->close();
                link = *Session::make(c.map, t, c.tap).value;
            }
        }
        tell_tick(c.out, when, tick, t.port);
        // Leaves before the wait, so that the last sample does not hold the command for one more
        // interval.
        if (o.count >= 0 && n + 1 >= o.count)
            break;
        next = wait_for_tick(next, period, stop);
    }
    // The wait also ends early on a signal, so this one test serves an interrupted wait and an
    // interrupted read.
    if (interrupted().load())
        return stop_interrupted(c.out, *link);
    link->close();
    // One failed tick is enough for EXIT_FAILED, even if later ones succeeded.
    return any_failed ? EXIT_FAILED : EXIT_DONE;
}
