#include "cli/commands.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "cli/texts.h"
#include "device/session.h"

#include <QFile>
#include <QString>

#include <map>
#include <system_error>
#include <thread>

namespace {

struct RowResult {
    std::optional<Words> found;
    std::optional<Words> left;
    std::optional<Failure> failure;
    std::vector<Mismatch> mismatches;
    std::string started;
    std::string finished;
    bool done() const { return !failure && mismatches.empty() && left.has_value(); }
};

// As-found, write, as-left and its comparison with what was written, on a link of its own.
RowResult run_row(const PlanRow &row, const ReadPlan &read, const Json &config) {
    RowResult r;
    r.started = time_stamp();
    // The plan was checked with this configuration: the session can be made.
    const std::shared_ptr<Session> session =
        *Session::make(config, {row.port, row.baud, row.slave}).value;
    Session &link = *session;
    if (const auto why = link.open()) {
        r.failure = *why;
    } else {
        WordsRead found = link.read(read);
        r.found = found.words;
        if (found.error) {
            r.failure = *found.error;
        } else if (const auto written = link.save(row.save)) {
            r.failure = *written;
        } else {
            WordsRead left = link.read(read);
            r.left = left.words;
            if (left.error)
                r.failure = *left.error;
            else
                r.mismatches = compare_written(row.save, *left.words);
        }
        link.close();
    }
    r.finished = time_stamp();
    return r;
}

std::string row_error(const RowResult &r, const PlanRow &row, const std::string &lang) {
    if (r.failure) {
        const auto *e = std::get_if<LinkError>(&*r.failure);
        if (e && (e->kind == LinkFailure::open_failed || e->kind == LinkFailure::port_in_use))
            return connect_text(row.port, *e, lang);
        return failure_text(*r.failure, lang);
    }
    std::string out;
    for (const Mismatch &m : r.mismatches)
        out += (out.empty() ? "" : "; ") +
               say(lang, "mismatch", {m.key, std::to_string(m.holds), std::to_string(m.wrote)});
    return out;
}

std::vector<std::string> report_fields(const PlanRow &row, const RowResult &r, const ReadPlan &read,
                                       const Json &config, const std::string &lang) {
    std::vector<std::string> f = {row.tag,
                                  row.port,
                                  std::to_string(row.baud),
                                  std::to_string(row.slave),
                                  r.done() ? "done" : "failed",
                                  r.done() ? "" : row_error(r, row, lang)};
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
    return f;
}

Json row_json(const PlanRow &row, const RowResult *r, const ReadPlan &read, const Json &config) {
    Json j{{"tag", row.tag}, {"port", row.port}, {"baud", row.baud}, {"id", row.slave}};
    if (!r) {
        j["outcome"] = "skipped";
        return j;
    }
    j["outcome"] = r->done() ? "done" : "failed";
    for (const auto &[key, words] :
         {std::pair<const char *, const std::optional<Words> &>{"found", r->found},
          {"left", r->left}})
        j[key] = words ? settings_json(*words, shown_values(*words, read, config)) : Json(nullptr);
    j["started"] = r->started;
    j["finished"] = r->finished;
    if (r->failure) {
        j["error"] = failure_json(*r->failure);
    } else if (!r->mismatches.empty()) {
        Json list = Json::array();
        for (const Mismatch &m : r->mismatches)
            list.push_back(Json{{"register", m.key}, {"wrote", m.wrote}, {"holds", m.holds}});
        j["error"] = Json{{"kind", "mismatch"}, {"mismatches", list}};
    }
    return j;
}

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

} // namespace

int run_batch(Context &c) {
    if (c.args.positional.empty())
        return report_usage(c.out, {"missing_option", {"PLAN.csv"}});
    const std::string file = c.args.positional.front();
    const std::string *report_path = c.args.value("--report");
    const bool resume = c.args.has("--resume");
    if (resume && !report_path)
        return report_usage(c.out, {"resume_needs_report", {}});
    size_t jobs = 0;
    if (const std::string *v = c.args.value("--jobs")) {
        const auto n = whole_number(*v);
        if (!n || *n < 1)
            return report_usage(c.out, {"bad_value", {"--jobs", *v}});
        jobs = size_t(*n);
    }
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly))
        return report_usage(c.out, {"cannot_read", {file}});
    const Plan plan = load_plan(in.readAll().toStdString(), c.config);
    if (plan.problem)
        return plan_failure(c.out, file, *plan.problem);

    Report report;
    std::set<std::string> done_before;
    if (report_path)
        if (const auto m = report.open(*report_path, resume, done_before))
            return report_usage(c.out, *m);

    // Rows on one port one after another, in plan order; the ports side by side.
    std::vector<std::string> port_order;
    std::map<std::string, std::vector<const PlanRow *>> by_port;
    size_t skipped = 0;
    for (const PlanRow &row : plan.rows) {
        if (done_before.count(row.tag)) {
            ++skipped;
            if (c.out.json())
                c.out.object(row_json(row, nullptr, plan.read, c.config));
            else
                c.out.line(say(c.out.lang(), "row_skipped", {row.tag}));
            continue;
        }
        if (!by_port.count(row.port))
            port_order.push_back(row.port);
        by_port[row.port].push_back(&row);
    }
    const size_t to_run = plan.rows.size() - skipped;
    // Fixed before the workers start, which only read it.
    std::vector<std::vector<const PlanRow *>> groups;
    for (const std::string &port : port_order)
        groups.push_back(std::move(by_port[port]));
    catch_interrupts();
    std::mutex counts_lock; // guards the two counts
    size_t finished = 0, failed = 0;
    // No row starts once the report cannot be written: it would leave no record.
    std::atomic<bool> report_failed{false};
    const auto progress = [&] {
        c.out.progress(say(c.out.lang(), "batch_progress",
                           {std::to_string(finished), std::to_string(to_run)}));
    };
    const auto finish = [&](const PlanRow &row, const RowResult &r) {
        const bool ok = r.done();
        if (report_path && !report.append(report_fields(row, r, plan.read, c.config, c.out.lang())))
            report_failed = true;
        if (c.out.json())
            c.out.object(row_json(row, &r, plan.read, c.config));
        else if (ok)
            c.out.line(say(c.out.lang(), "row_done", {row.tag}));
        else
            c.out.line(say(c.out.lang(), "row_failed", {row.tag, row_error(r, row, c.out.lang())}));
        const std::lock_guard<std::mutex> guard(counts_lock);
        ++finished;
        failed += ok ? 0 : 1;
        progress();
    };
    std::atomic<size_t> next_port{0};
    const auto work = [&] {
        for (size_t p; (p = next_port++) < port_order.size();)
            for (const PlanRow *row : groups[p]) {
                if (interrupted().load() || report_failed.load())
                    return;
                finish(*row, run_row(*row, plan.read, c.config));
            }
    };
    if (to_run > 0)
        progress();
    const size_t workers = jobs == 0 ? port_order.size() : std::min(jobs, port_order.size());
    std::vector<std::thread> pool;
    try {
        for (size_t k = 0; k < workers; ++k)
            pool.emplace_back(work);
    } catch (const std::system_error &) {
        // Fewer threads than ports: the ones there are take the rest in turn.
    }
    if (pool.empty())
        work();
    for (std::thread &t : pool)
        t.join();
    c.out.progress("");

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
    if (report_failed) {
        c.out.error(say(c.out.lang(), "report_write", {*report_path}));
        return EXIT_FAILED;
    }
    if (stopped) {
        c.out.error(text(c.out.lang(), "interrupted"));
        return EXIT_INTERRUPTED;
    }
    return failed > 0 ? EXIT_FAILED : EXIT_DONE;
}
