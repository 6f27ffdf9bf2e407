#include "base/text.h"
#include "cli/commands.h"
#include "cli/files.h"
#include "cli/history.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "cli/texts.h"
#include "cli/trace.h"
#include "device/session.h"
#include "link/endpoint.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct RowResult {
    std::optional<Words> found;
    std::optional<Words> left;
    std::optional<Failure> failure;
    std::vector<Mismatch> mismatches;
    bool save_tried = false;  // the writes began: what they wrote is reported
    bool open_failed = false; // the port did not open (a gateway: the connection was not made)
    SaveOutcome outcome;      // once the writes began: for the save's record
    std::string started;
    std::string finished;
    // The save was made, but its record could not be written: why, in the operator's words.
    std::optional<std::string> not_recorded;
    std::optional<Json> record; // where a record went that is not where it was asked to
    bool done() const {
        return !failure && mismatches.empty() && left.has_value() && !not_recorded;
    }
};

// As-found, write, as-left and its comparison with what was written, on a link of its own.
RowResult run_row(const PlanRow &row, const ReadPlan &read, const TransmitterMap &config,
                  const FrameTap &tap) {
    RowResult r;
    r.started = time_stamp();
    // The plan was checked with this configuration: the session can be made.
    const std::shared_ptr<Session> session =
        *Session::make(config, {row.port, row.baud, row.slave}, tap).value;
    Session &link = *session;
    if (const auto opened = link.open(); opened.error) {
        r.failure = *opened.error;
        r.open_failed = true;
    } else {
        WordsRead found = link.read(read);
        r.found = found.value;
        if (found.error) {
            r.failure = *found.error;
        } else {
            r.save_tried = true;
            if (const auto written = link.save(row.save); written.error) {
                r.failure = *written.error;
                r.outcome.write_error = *written.error;
            } else {
                WordsRead left = link.read(read);
                r.left = left.value;
                r.outcome.check.held = left.value;
                r.outcome.check.error = left.error;
                if (left.error)
                    r.failure = *left.error;
                else
                    r.mismatches = compare_written(row.save, *left.value);
                r.outcome.check.mismatches = r.mismatches;
            }
        }
        // The batch ends after this row: the next process on the port starts on a quiet line.
        if (interrupted().load())
            link.settle();
        link.close();
    }
    r.finished = time_stamp();
    return r;
}

// What went wrong with the row's save, in the operator's words; empty when nothing did.
std::string save_error(const RowResult &r, const PlanRow &row, const TransmitterMap &config,
                       const std::string &lang) {
    if (r.failure) {
        const auto *e = std::get_if<LinkError>(&*r.failure);
        const bool port_refused =
            e && (e->kind == LinkFailure::open_failed || e->kind == LinkFailure::port_in_use);
        if (e && r.open_failed && (port_refused || is_network(row.port)))
            return connect_text(row.port, *e, lang);
        return failure_text(*r.failure, lang);
    }
    std::vector<std::string> said;
    for (const Mismatch &m : r.mismatches)
        said.push_back(mismatch_text(m, row.save, config, lang));
    return joined(said, "; ");
}

std::string row_error(const RowResult &r, const PlanRow &row, const TransmitterMap &config,
                      const std::string &lang) {
    std::string error = save_error(r, row, config, lang);
    if (r.not_recorded)
        error = error.empty() ? *r.not_recorded : error + "; " + *r.not_recorded;
    return error;
}

// A row's rate as the report holds it: none for a gateway's port, whose rate is the gateway's.
std::string baud_field(int baud) {
    return baud > 0 ? std::to_string(baud) : std::string();
}

std::vector<std::string> report_fields(const PlanRow &row, const RowResult &r, const ReadPlan &read,
                                       const TransmitterMap &config, const std::string &lang) {
    std::vector<std::string> f = {row.tag,
                                  row.port,
                                  baud_field(row.baud),
                                  std::to_string(row.slave),
                                  r.done() ? "done" : "failed",
                                  r.done() ? "" : row_error(r, row, config, lang)};
    for (const auto &words : {r.found, r.left}) {
        if (!words) {
            f.insert(f.end(), 5, "");
            continue;
        }
        const Shown s = shown_values(*words, read, config);
        f.push_back(s.type_name.value_or(""));
        f.push_back(std::to_string(s.type_code));
        f.push_back(range_text(s.min, read.min_scale));
        f.push_back(range_text(s.max, read.max_scale));
        f.push_back(QString::number(words->temperature / 100.0, 'f', 2).toStdString());
    }
    f.push_back(r.started);
    f.push_back(r.finished);
    // What was asked, to tell on --resume a row whose plan changed since; what the registers
    // hold once written.
    f.push_back(row.type);
    f.push_back(number_text(row.min));
    f.push_back(number_text(row.max));
    const auto written =
        r.save_tried ? std::optional<WrittenRange>(written_range(row.save)) : std::nullopt;
    f.push_back(written ? range_text(written->min, written->min_scale) : "");
    f.push_back(written ? range_text(written->max, written->max_scale) : "");
    return f;
}

// Whether the report's record of the row's tag was made with the plan's values as they are.
bool same_values(const PlanRow &row, const Record &rec) {
    const auto number = [](const std::string &text, double value) {
        const auto x = real_number(text);
        return x && *x == value;
    };
    const auto field = [&](const char *name) { return rec[Report::column(name)]; };
    return field("port") == row.port && field("baud") == baud_field(row.baud) &&
           field("id") == std::to_string(row.slave) && field("asked_type") == row.type &&
           number(field("asked_min"), row.min) && number(field("asked_max"), row.max);
}

Json row_json(const PlanRow &row, const RowResult *r, const ReadPlan &read,
              const TransmitterMap &config) {
    Json j{{"tag", row.tag}};
    j.update(target_json({row.port, row.baud, row.slave}));
    if (!r) {
        j["outcome"] = "skipped";
        return j;
    }
    j["outcome"] = r->done() ? "done" : "failed";
    for (const auto &[key, words] :
         {std::pair<const char *, const std::optional<Words> &>{"found", r->found},
          {"left", r->left}})
        j[key] = words ? settings_json(*words, shown_values(*words, read, config)) : Json(nullptr);
    if (const auto w =
            r->save_tried ? std::optional<WrittenRange>(written_range(row.save)) : std::nullopt) {
        j["written"] = written_json(row.type, row.save, *w);
        if (const auto asked = asked_json(*w, row.min, row.max))
            j["asked"] = *asked;
    }
    j["started"] = r->started;
    j["finished"] = r->finished;
    if (r->failure) {
        j["error"] = failure_json(*r->failure);
    } else if (!r->mismatches.empty()) {
        j["error"] = Json{{"kind", "mismatch"}, {"mismatches", mismatches_json(r->mismatches)}};
    } else if (r->not_recorded) {
        j["error"] = r->record->at("error");
    }
    if (r->record)
        j["record"] = *r->record;
    return j;
}

// A row done: with the values written where the registers hold other values than asked.
std::string done_line(const PlanRow &row, const std::string &lang) {
    std::string line = say(lang, "row_done", {row.tag});
    const WrittenRange w = written_range(row.save);
    if (w.min != row.min || w.max != row.max)
        for (const std::string &l : written_lines(row.type, w, row.min, row.max, lang))
            line += "; " + l;
    return line;
}

// A problem in the configuration has no place in the plan file, so it is reported like one from
// any other command. The rest are told as file:line:column and end with the usage status. The JSON
// text is in English whatever language was chosen.
int plan_failure(Output &out, const std::string &file, const PlanProblem &p) {
    if (p.config)
        return report_failure(out, *p.failure);
    const auto words = [&](const std::string &lang) {
        return p.failure ? failure_text(*p.failure, lang) : render(*p.message, lang);
    };
    const auto where = [&](const std::string &lang) {
        return file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " +
               words(lang);
    };
    if (out.json())
        out.object(Json{{"error",
                         {{"kind", "plan"},
                          {"file", file},
                          {"line", p.line},
                          {"column", p.column},
                          {"text", where("en")}}}});
    else
        out.error(where(out.lang()));
    return EXIT_USAGE;
}

// What the command line asks of a batch.
struct BatchOptions {
    std::string file;
    const std::string *report_path = nullptr;
    bool resume = false;
    size_t jobs = 0; // 0: a worker for every port
};

// The options, checked before the plan is read; the usage exit when one is refused.
std::optional<int> batch_options(Context &c, BatchOptions &o) {
    if (c.args.positional.empty())
        return report_usage(c.out, {"missing_option", {"PLAN.csv"}});
    o.file = c.args.positional.front();
    o.report_path = c.args.value("--report");
    o.resume = c.args.has("--resume");
    if (o.resume && !o.report_path)
        return report_usage(c.out, {"resume_needs_report", {}});
    if (const std::string *v = c.args.value("--jobs")) {
        const auto n = whole_number(*v);
        if (!n || *n < 1)
            return report_usage(c.out, {"bad_value", {"--jobs", *v}});
        o.jobs = size_t(*n);
    }
    // The plan, the report and the trace as the same file: refused before either is read.
    if (const auto m = check_outputs(c.args))
        return report_usage(c.out, *m);
    return std::nullopt;
}

// The plan file, read and checked whole; the exit status when it cannot be.
std::optional<int> read_plan(Context &c, const std::string &file, Plan &plan) {
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly))
        return report_usage(c.out, {"cannot_read", {file}});
    plan = load_plan(in.readAll().toStdString(), c.map);
    if (plan.problem)
        return plan_failure(c.out, file, *plan.problem);
    return std::nullopt;
}

// The report read (with --resume) and the outputs started, in that order: nothing is written
// before every check has passed.
std::optional<int> start_batch_outputs(Context &c, const BatchOptions &o, const Dialect &dialect,
                                       Report &report) {
    if (o.report_path)
        if (const auto m = report.prepare(*o.report_path, dialect, o.resume))
            return report_usage(c.out, *m);
    if (const auto refused = start_outputs(c))
        return *refused;
    if (o.report_path)
        if (const auto m = report.open())
            return report_usage(c.out, *m);
    return std::nullopt;
}

using PortGroups = std::vector<std::vector<const PlanRow *>>;

// The rows to run, a group a port, in plan order within it; the ports in the order the plan
// first names them. A port is known by its one name: a symlink and its target are one port,
// never used at once. A row the report holds as done is told as skipped and counted.
PortGroups port_groups(Context &c, const Plan &plan, const Report *report, size_t &skipped) {
    std::vector<std::string> port_order;
    std::map<std::string, std::vector<const PlanRow *>> by_port;
    for (const PlanRow &row : plan.rows) {
        const auto before = report ? report->record(row.tag) : std::nullopt;
        // Done before with the values the plan now gives; a row edited since runs again.
        if (before && (*before)[Report::column("outcome")] == "done" && same_values(row, *before)) {
            ++skipped;
            if (c.out.json())
                c.out.object(row_json(row, nullptr, plan.read, c.map));
            else
                c.out.line(say(c.out.lang(), "row_skipped", {row.tag}));
            continue;
        }
        const std::string port = port_key(row.port);
        if (!by_port.count(port))
            port_order.push_back(port);
        by_port[port].push_back(&row);
    }
    PortGroups groups;
    for (const std::string &port : port_order)
        groups.push_back(std::move(by_port[port]));
    return groups;
}

// The run of a batch's rows, shared by its workers: each takes the next port and runs its
// rows in plan order, telling each row as it finishes.
class BatchRun {
  public:
    // `report` null without --report; `groups` fixed before the workers start, which only
    // read it.
    BatchRun(Context &c, const Plan &plan, Report *report, PortGroups groups, size_t to_run)
        : c_(c), plan_(plan), report_(report), groups_(std::move(groups)), to_run_(to_run) {}

    // The rows on at most `jobs` threads (0: one a port); returns once every worker has ended.
    void run(size_t jobs) {
        if (to_run_ > 0)
            progress();
        const size_t ports = groups_.size();
        const size_t workers = jobs == 0 ? ports : std::min(jobs, ports);
        std::vector<std::thread> pool;
        try {
            for (size_t k = 0; k < workers; ++k)
                pool.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Fewer threads than ports: the ones there are take the rest in turn.
        }
        if (pool.empty())
            work();
        for (std::thread &t : pool)
            t.join();
        c_.out.progress("");
    }

    // Read once run() has returned: the workers are joined.
    size_t finished() const { return finished_; }
    size_t failed() const { return failed_; }
    bool report_failed() const { return report_failed_.load(); }

  private:
    void progress() {
        c_.out.progress(say(c_.out.lang(), "batch_progress",
                            {std::to_string(finished_), std::to_string(to_run_)}));
    }

    void finish(const PlanRow &row, const RowResult &r) {
        const bool ok = r.done();
        const std::string &lang = c_.out.lang();
        if (report_ && !report_->put(report_fields(row, r, plan_.read, c_.config, lang)))
            report_failed_ = true;
        if (c_.out.json())
            c_.out.object(row_json(row, &r, plan_.read, c_.config));
        else if (ok)
            c_.out.line(done_line(row, lang));
        else
            c_.out.line(say(lang, "row_failed", {row.tag, row_error(r, row, c_.config, lang)}));
        const std::lock_guard<std::mutex> guard(counts_lock_);
        ++finished_;
        failed_ += ok ? 0 : 1;
        progress();
    }

    // Nor once standard output fails: its reader would not learn of the row; nor once the
    // trace can take no more frames.
    bool must_stop() const {
        return interrupted().load() || report_failed_.load() ||
               c_.out.output_failure().has_value() || c_.trace->failed();
    }

    // The save's record, once the row has ended: a row whose record could not be written
    // fails, with why; one kept for a server that was not reached says where it is.
    void record(const PlanRow &row, RowResult &r, SaveRecorder &recorder) {
        if (!r.save_tried)
            return;
        SaveFacts facts;
        facts.target = {row.port, row.baud, row.slave};
        facts.found = r.found;
        facts.read_plan = plan_.read;
        facts.asked = {row.type, row.min, row.max};
        facts.plan = row.save;
        facts.outcome = r.outcome;
        const std::string *technician = c_.args.value("--technician");
        facts.technician = !row.technician.empty() ? row.technician
                           : technician            ? *technician
                                                   : std::string();
        facts.tag = row.tag;
        const RecordOutcome o = recorder.record(facts);
        if (!o.notice.empty())
            r.record = o.json;
        if (!o.recorded)
            r.not_recorded = o.notice;
        else if (!o.notice.empty() && !c_.out.json())
            c_.out.error(o.notice);
    }

    void work() {
        // A history belongs to the thread that opened it: each worker records with its own.
        SaveRecorder recorder(c_);
        for (size_t p; (p = next_port_++) < groups_.size();)
            for (const PlanRow *row : groups_[p]) {
                if (must_stop())
                    return;
                RowResult r = run_row(*row, plan_.read, c_.config, c_.tap);
                record(*row, r, recorder);
                finish(*row, r);
            }
    }

    Context &c_;
    const Plan &plan_;
    Report *const report_;
    const PortGroups groups_;
    const size_t to_run_;
    std::mutex counts_lock_; // guards the two counts
    size_t finished_ = 0, failed_ = 0;
    // No row starts once the report cannot be written: it would leave no record.
    std::atomic<bool> report_failed_{false};
    std::atomic<size_t> next_port_{0};
};

// The summary, and the exit status the batch ended with.
int batch_end(Context &c, const BatchRun &run, size_t to_run, size_t skipped,
              const std::string *report_path) {
    const size_t finished = run.finished(), failed = run.failed();
    const bool stopped = finished < to_run;
    if (c.out.json())
        c.out.object(Json{{"summary",
                           {{"done", finished - failed},
                            {"failed", failed},
                            {"skipped", skipped},
                            {"not_run", to_run - finished}}}});
    else
        c.out.line(say(
            c.out.lang(), "batch_summary",
            {std::to_string(finished - failed), std::to_string(failed), std::to_string(skipped)}));
    if (run.report_failed()) {
        c.out.error(say(c.out.lang(), "report_write", {*report_path}));
        return EXIT_FAILED;
    }
    if (stopped && interrupted().load()) {
        c.out.error(text(c.out.lang(), "interrupted"));
        return interrupted_exit();
    }
    if (stopped)
        return EXIT_FAILED; // standard output or the trace failed; said already or by main
    return failed > 0 ? EXIT_FAILED : EXIT_DONE;
}

} // namespace

int run_batch(Context &c) {
    BatchOptions o;
    if (const auto refused = batch_options(c, o))
        return *refused;
    if (const auto refused = check_history(c))
        return *refused;
    Plan plan;
    if (const auto refused = read_plan(c, o.file, plan))
        return *refused;
    Report report;
    if (const auto refused = start_batch_outputs(c, o, plan.dialect, report))
        return *refused;
    Report *const batch_report = o.report_path ? &report : nullptr;
    size_t skipped = 0;
    PortGroups groups = port_groups(c, plan, batch_report, skipped);
    const size_t to_run = plan.rows.size() - skipped;
    catch_interrupts();
    BatchRun run(c, plan, batch_report, std::move(groups), to_run);
    run.run(o.jobs);
    return batch_end(c, run, to_run, skipped, o.report_path);
}
