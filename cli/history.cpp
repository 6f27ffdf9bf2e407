/*
 * Runs the history, history verify and certificate commands and, through SaveRecorder, appends
 * saves to the history. A command settles its own arguments first, then calls start_outputs, then
 * opens the history named by history_url and reads it; a refusal or failure on the way has already
 * been told when its exit status is returned. Records come back as StoredRecord values and leave
 * as JSON objects, CSV rows, a text table or a PDF certificate. Results from the history hold
 * either a value or an error, so ok() is tested before either is dereferenced.
 */
#include "cli/history.h"

#include "base/system_text.h"
#include "base/text.h"
#include "certificate/certificate.h"
#include "cli/row_file.h"
#include "cli/texts.h"
#include "link/endpoint.h"
#include "record/chain.h"
#include "record/history.h"
#include "record/stamp.h"
#include "texts/catalogue.h"
#include "texts/record_texts.h"

#include <QDate>
#include <QDateTime>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

QString qlang(const Output &out) {
    return QString::fromStdString(out.lang());
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new Place. local_pending breaks out to the final return, which also gives the function a value
// on every path.
const char *place_key(Place place) {
    switch (place) {
    case Place::local:
        return "local";
    case Place::server:
        return "server";
    case Place::local_pending:
        break;
    }
    return "local_pending";
}

// The text comes from describe, which is given no language, so it does not follow the output
// language as the plain error line does. Callers nest this object under "error" or "server_error".
Json history_error_json(const HistoryError &e) {
    return Json{{"kind", "history"}, {"fault", fault_key(e.fault)}, {"text", describe(e)}};
}

// Returns no value, not a JSON null, for an absent setting; the caller chooses how absence is
// shown.
std::optional<Json> setting_json(const std::optional<SensorSetting> &s) {
    if (!s)
        return std::nullopt;
    Json j = Json::object();
    // The name may be missing and is then null, while the code is written for every setting, so a
    // reader can rely on type_code.
    j["type"] = s->type_name ? Json(*s->type_name) : Json(nullptr);
    j["type_code"] = s->type_code;
    j["min"] = s->min;
    j["max"] = s->max;
    return j;
}

// Each record gives the same top-level keys: a part that is missing becomes null instead of being
// left out, so a script need not test for the key.
Json record_json(const StoredRecord &stored) {
    const SaveRecord &r = stored.record;
    Json j = Json::object();
    j["seq"] = stored.seq;
    j["uid"] = stored.uid;
    j["time"] = local_time_text(r).toStdString();
    j["utc_ms"] = r.utc_ms;
    j["utc_offset_s"] = r.utc_offset_s;
    j["program"] = r.program;
    j["version"] = r.version;
    j["host"] = r.host;
    j["user"] = r.user;
    j["technician"] = r.technician;
    j["tag"] = r.tag;
    j["port"] = r.port;
    j["baud"] = r.baud ? Json(*r.baud) : Json(nullptr);
    j["id"] = r.device_id;
    // The temperature sits inside "found", so a record with nothing found has one null there and
    // no temperature key at all.
    if (r.found) {
        Json found = *setting_json(r.found->setting);
        found["temperature"] = r.found->temperature ? Json(*r.found->temperature) : Json(nullptr);
        j["found"] = found;
    } else {
        j["found"] = nullptr;
    }
    j["asked"] = *setting_json(r.asked);
    const auto left = setting_json(r.left);
    j["left"] = left ? *left : Json(nullptr);
    j["verdict"] = verdict_key(r.verdict);
    // Made an array from the start, so a record without differences shows [] and not null.
    Json differences = Json::array();
    for (const Difference &d : r.differences)
        differences.push_back(Json{{"field", d.field}, {"wrote", d.wrote}, {"held", d.held}});
    j["differences"] = differences;
    j["failure"] = r.failure;
    j["pending_for"] = stored.pending_for ? Json(*stored.pending_for) : Json(nullptr);
    return j;
}

// The history's columns for a spreadsheet or a script: fixed names, whatever the language, as
// the batch report has them.
const std::vector<std::string> CSV_COLUMNS = {"seq",
                                              "uid",
                                              "time",
                                              "utc",
                                              "technician",
                                              "tag",
                                              "user",
                                              "host",
                                              "program",
                                              "version",
                                              "port",
                                              "baud",
                                              "id",
                                              "found_type",
                                              "found_type_code",
                                              "found_min",
                                              "found_max",
                                              "found_temperature",
                                              "asked_type",
                                              "asked_type_code",
                                              "asked_min",
                                              "asked_max",
                                              "left_type",
                                              "left_type_code",
                                              "left_min",
                                              "left_max",
                                              "verdict",
                                              "differences",
                                              "failure",
                                              "pending_for"};

// The byte-order mark belongs to the header alone, so it must not be put in front of rows;
// spreadsheets use it to recognise UTF-8.
std::string csv_header() {
    return std::string(UTF8_BOM) + csv_line(CSV_COLUMNS);
}

// Cells are matched to CSV_COLUMNS by position only, and nothing checks the two against each
// other. The count is 13 opening cells, 4 found, 1 temperature, 4 asked, 4 left and 4 closing
// ones, 30 in all. A column added, removed or moved must change in both places.
std::string csv_row(const StoredRecord &stored) {
    const SaveRecord &r = stored.record;
    const auto number = [](double v) { return record_number(v).toStdString(); };
    std::vector<std::string> f = {std::to_string(stored.seq),
                                  stored.uid,
                                  local_time_text(r).toStdString(),
                                  utc_time_text(r).toStdString(),
                                  text_cell(r.technician),
                                  text_cell(r.tag),
                                  text_cell(r.user),
                                  text_cell(r.host),
                                  r.program,
                                  r.version,
                                  text_cell(r.port),
                                  r.baud ? std::to_string(*r.baud) : std::string(),
                                  std::to_string(r.device_id)};
    // Appends exactly four cells to f, in the order type, type code, min, max, and so serves the
    // found, asked and left groups alike.
    const auto setting = [&](const std::optional<SensorSetting> &s) {
        if (!s) {
            // Empty cells hold the place of an absent setting. Without them a record with no left
            // setting would show its verdict under left_type.
            f.insert(f.end(), 4, "");
            return;
        }
        f.push_back(text_cell(s->type_name.value_or("")));
        f.push_back(std::to_string(s->type_code));
        f.push_back(number(s->min));
        f.push_back(number(s->max));
    };
    setting(r.found ? std::optional<SensorSetting>(r.found->setting) : std::nullopt);
    // Two decimals with a point whatever the system locale: 21.456 is written as 21.46. The cell
    // is empty both when nothing was found and when the temperature alone is missing.
    f.push_back(r.found && r.found->temperature
                    ? QString::number(*r.found->temperature, 'f', 2).toStdString()
                    : std::string());
    setting(r.asked);
    setting(r.left);
    f.push_back(verdict_key(r.verdict));
    // All differences share one cell, in the form "field: wrote -> held", parted by "; ". The row
    // keeps its width however many there are, and none gives an empty cell.
    std::vector<std::string> differences;
    for (const Difference &d : r.differences)
        differences.push_back(d.field + ": " + number(d.wrote) + " -> " + number(d.held));
    f.push_back(joined(differences, "; "));
    f.push_back(text_cell(r.failure));
    f.push_back(stored.pending_for.value_or(""));
    return csv_line(f);
}

// A moment as typed: 2024-05-03, 2024-05-03T14:00[:00] or with a space, local time unless an
// offset (Z, -03:00) is given. A day alone is its first moment, or with `day_end` the first
// moment of the next day, so that --until 2024-05-03 takes the whole of the 3rd.
std::optional<std::int64_t> moment(const std::string &text, bool day_end) {
    // With the space turned into a T, both spellings go through the same ISO parsing below.
    const QString typed = QString::fromStdString(text).replace(QLatin1Char(' '), QLatin1Char('T'));
    const QDate day = QDate::fromString(typed, Qt::ISODate);
    // The length is tested as well because a longer text that begins with a day can also parse as
    // a date, and its time would be lost. For 2024-05-03, --since gives the 3rd at 00:00 local
    // time and --until the 4th at 00:00.
    if (day.isValid() && typed.size() == 10)
        return QDateTime(day_end ? day.addDays(1) : day, QTime(0, 0)).toMSecsSinceEpoch();
    const QDateTime at = QDateTime::fromString(typed, Qt::ISODate);
    // Sixteen is the length of 2024-05-03T14:00, the shortest moment with a time that is taken.
    // 2024-05-03T14 has 13 characters and is refused, whatever Qt makes of it.
    if (!at.isValid() || typed.size() < 16)
        return std::nullopt;
    return at.toMSecsSinceEpoch();
}

// The filters of history; the usage exit when one is refused.
std::optional<int> history_filter(Context &c, HistoryFilter &f) {
    // Options that were not given leave their field of f alone, except the limit. After a refusal
    // f may be partly filled, so the caller must return the status and not use it.
    const Args &a = c.args;
    if (const std::string *v = a.value("--tag"))
        f.tag = *v;
    if (const std::string *v = a.value("--id")) {
        const auto n = slave_value(*v);
        if (!n)
            return report_usage(c.out, {"bad_value", {"--id", *v}});
        f.device_id = *n;
    }
    if (const std::string *v = a.value("--port")) {
        // A gateway as the records name it: in its one name.
        const auto to = is_network(*v) ? parse_endpoint(*v) : std::nullopt;
        // Anything that does not parse as an endpoint is used as typed, a malformed network
        // address included: it is not refused here.
        f.port = to ? endpoint_name(*to) : *v;
    }
    for (const char *option : {"--since", "--until"}) {
        if (const std::string *v = a.value(option)) {
            // Picks both the reading of a bare day and the field that is set. A text with a time
            // is not moved to the next day: --until 2024-05-03T14:00 stays at 14:00.
            const bool until = std::string(option) == "--until";
            const auto at = moment(*v, until);
            if (!at)
                return report_usage(c.out, {"bad_date", {option, *v}});
            (until ? f.until_utc_ms : f.since_utc_ms) = *at;
        }
    }
    if (const std::string *v = a.value("--verdict")) {
        // Has no value until verdict_from_key fills it, so it is read only after that call returns
        // true.
        Verdict verdict;
        if (!verdict_from_key(*v, verdict))
            return report_usage(c.out, {"bad_verdict", {*v}});
        f.verdict = verdict;
    }
    // The default holds for the table, the JSON and the CSV export alike, since all three list
    // with this filter. Exporting more than 100 records takes an explicit --limit.
    f.limit = 100;
    if (const std::string *v = a.value("--limit")) {
        const auto n = whole_number(*v);
        // The upper bound is tested before the cast to int, so 2147483648 is refused instead of
        // wrapping to a negative limit. Zero and negative numbers are refused too.
        if (!n || *n < 1 || *n > std::numeric_limits<int>::max())
            return report_usage(c.out, {"bad_value", {"--limit", *v}});
        f.limit = int(*n);
    }
    // run_history takes the CSV branch before it looks at JSON, so with both given the records
    // would never be printed as JSON.
    if (a.json && a.has("--csv"))
        return report_usage(c.out, {"json_or_csv", {}});
    return std::nullopt;
}

// The history of --history, opened; the exit status and the failure told when it cannot be.
std::unique_ptr<History> open_history(Context &c, int &exit) {
    // On failure the message has already been printed, exit is set and the result is null, so
    // callers return exit and add nothing. On success exit is left as it was.
    const std::string url = history_url(c.args);
    auto opened = History::open(url);
    if (!opened.ok()) {
        const HistoryError &e = *opened.error;
        if (c.out.json())
            c.out.object(Json{{"error", history_error_json(e)}});
        else
            c.out.error(history_error_text(e, qlang(c.out)).toStdString());
        // A malformed address is a mistake in the command line and gets the usage status; any
        // other fault is a failure of the run.
        exit = e.fault == HistoryFault::bad_url ? EXIT_USAGE : EXIT_FAILED;
        return nullptr;
    }
    return std::move(*opened.value);
}

// For faults met after the history was opened: the same two forms of message as in open_history,
// but the status is always EXIT_FAILED.
int history_failed(Context &c, const HistoryError &e) {
    if (c.out.json())
        c.out.object(Json{{"error", history_error_json(e)}});
    else
        c.out.error(history_error_text(e, qlang(c.out)).toStdString());
    return EXIT_FAILED;
}

// The records as a table: a column each, as wide as its widest cell.
void history_table(Output &out, const std::vector<StoredRecord> &records) {
    const QString lang = qlang(out);
    const auto t = [&](const char *key) { return catalogue_text(lang, QLatin1String(key)); };
    std::vector<QStringList> rows;
    // The headings are the first row, so they count towards the column widths and rows.front()
    // exists even with no records. Every row below must have these same eight cells, because width
    // is sized from this one.
    rows.push_back({t("rec_seq"), t("rec_when"), t("rec_tag"), t("rec_technician"),
                    t("rec_connection"), t("rec_found"), t("rec_left"), t("rec_verdict")});
    const auto setting = [&](const std::optional<SensorSetting> &s) {
        return s ? setting_text(*s, lang) : t("rec_not_read");
    };
    for (const StoredRecord &stored : records) {
        const SaveRecord &r = stored.record;
        rows.push_back(
            {QString::number(stored.seq), local_time_text(r), QString::fromStdString(r.tag),
             QString::fromStdString(r.technician), connection_text(r, lang),
             setting(r.found ? std::optional<SensorSetting>(r.found->setting) : std::nullopt),
             setting(r.left), verdict_line(r, lang)});
    }
    // Widths are counted in QString characters, not in UTF-8 bytes, so accented letters do not
    // push the columns out of line. A 3-character heading over cells of 5 and 9 gives 9, and the
    // cell is then padded to 11.
    std::vector<int> width(rows.front().size(), 0);
    for (const QStringList &row : rows)
        for (int k = 0; k < row.size(); ++k)
            width[size_t(k)] = std::max(width[size_t(k)], int(row[k].size()));
    for (const QStringList &row : rows) {
        QString line;
        for (int k = 0; k < row.size(); ++k)
            line += k + 1 < row.size() ? row[k].leftJustified(width[size_t(k)] + 2) : row[k];
        // An empty last cell would leave the padding of the column before it at the end of the
        // line; trimming drops it.
        out.line(line.trimmed().toStdString());
    }
}

// Called from run_history once the filters have been refused. Success means the whole chain holds,
// so a script can go by the exit status alone.
int run_verify(Context &c) {
    if (const auto refused = start_outputs(c))
        return *refused;
    int exit = EXIT_DONE;
    const auto history = open_history(c, exit);
    if (!history)
        return exit;
    const auto checked = history->verify();
    // This is a check that could not be carried out, told as a history error. A check that ran and
    // found a break is a result and is reported below, though both end in EXIT_FAILED.
    if (!checked.ok())
        return history_failed(c, *checked.error);
    const ChainCheck &check = *checked.value;
    if (c.out.json()) {
        Json j{{"records", check.records}, {"whole", check.whole()}};
        // first_broken is dereferenced only for a broken chain. In JSON a break is told by
        // "whole": false in the ordinary object, not under "error".
        if (!check.whole()) {
            j["first_broken"] = *check.first_broken;
            j["text"] = describe(check);
        }
        c.out.object(j);
    } else if (check.whole()) {
        c.out.line(chain_check_text(check, qlang(c.out)).toStdString());
    } else {
        c.out.error(chain_check_text(check, qlang(c.out)).toStdString());
    }
    return check.whole() ? EXIT_DONE : EXIT_FAILED;
}

// The record named by its number or its uid: the newest come first, so a number is found
// among the records after it.
std::optional<StoredRecord> find_record(History &history, const std::string &name,
                                        std::optional<HistoryError> &error) {
    // An empty result has two meanings: with error set the history could not be read, and with
    // error unset there is no such record. The caller must look at error first.
    HistoryFilter newest;
    newest.limit = 1;
    const auto head = history.list(newest);
    if (!head.ok()) {
        error = *head.error;
        return std::nullopt;
    }
    if (head.value->empty())
        return std::nullopt;
    HistoryFilter all;
    const auto seq = whole_number(name);
    const std::int64_t last = head.value->front().seq;
    // The newest record has the highest number, so a number outside 1 to last is known to be
    // missing without a second read.
    if (seq && (*seq < 1 || *seq > last))
        return std::nullopt;
    // With 120 as the last number and 118 asked for, the limit is 120 - 118 + 1 = 3, which reaches
    // 120, 119 and 118. The minimum is taken in 64 bits so that the cast to int cannot overflow. A
    // uid says nothing about its position, so that search has no useful limit.
    all.limit = seq ? int(std::min<std::int64_t>(last - *seq + 1, std::numeric_limits<int>::max()))
                    : std::numeric_limits<int>::max();
    const auto records = history.list(all);
    if (!records.ok()) {
        error = *records.error;
        return std::nullopt;
    }
    // A name that reads as a whole number is compared with seq only, so a uid made up of digits
    // alone would not be found by it.
    for (const StoredRecord &stored : *records.value)
        if (seq ? stored.seq == *seq : stored.uid == name)
            return stored;
    return std::nullopt;
}

} // namespace

void name_the_program_on_record() {
    set_program_name("korvel-cli");
}

// The single source of the address for opening, checking and recording, so they all mean the same
// history. The option's text is returned as typed and is not validated here.
std::string history_url(const Args &args) {
    if (const std::string *v = args.value("--history"))
        return *v;
    return default_history_url();
}

// Gives check_outputs the file that no output may be written over. Other commands get none, so a
// --history given to them guards nothing.
std::optional<std::string> history_file(const Args &args) {
    const std::string &command = args.command;
    if (command != "write" && command != "batch" && command != "history" &&
        command != "certificate")
        return std::nullopt;
    const auto location = parse_location(history_url(args));
    // A malformed address is not reported from here; check_history and History::open are the ones
    // that tell it.
    if (!location.ok())
        return std::nullopt;
    if (location.value->kind == HistoryLocation::Kind::sqlite)
        return location.value->path;
    // A history that is not an SQLite file still yields the default local file, so outputs are
    // kept off that one as well.
    return default_local_path();
}

// Only parses the address and opens nothing, so a well-formed address that cannot be reached
// passes here and fails at History::open.
std::optional<int> check_history(Context &c) {
    const std::string url = history_url(c.args);
    if (!parse_location(url).ok())
        return report_usage(c.out, {"bad_history", {url}});
    return std::nullopt;
}

// Keeps the open History out of the header, and stays empty until the first record() succeeds in
// opening it.
struct SaveRecorder::Held {
    std::unique_ptr<History> history;
};

SaveRecorder::SaveRecorder(const Context &c) : c_(c), held_(std::make_unique<Held>()) {}

// Defined here, where Held is a complete type, which std::unique_ptr needs in order to delete it.
SaveRecorder::~SaveRecorder() = default;

// Opens the history on the first call and reuses it for later saves. A failed opening leaves
// held_->history null, so the next call tries again. Failures come back in the outcome, with no
// message printed and no exit status, and the caller decides what to do with them.
RecordOutcome SaveRecorder::record(const SaveFacts &facts) {
    const QString lang = qlang(c_.out);
    const std::string url = history_url(c_.args);
    RecordOutcome out;
    const auto not_recorded = [&](const HistoryError &e, const std::string &where) {
        out.recorded = false;
        out.notice = not_recorded_text(e, where, lang).toStdString();
        out.json = Json{{"error", history_error_json(e)}, {"location", where}};
        return out;
    };
    if (!held_->history) {
        auto opened = History::open(url);
        if (!opened.ok()) {
            const auto location = parse_location(url);
            // The location's own name is used when the address parses; otherwise the address as
            // typed is all there is to show.
            return not_recorded(*opened.error, location.ok() ? location.value->name() : url);
        }
        held_->history = std::move(*opened.value);
    }
    History &history = *held_->history;
    const SaveRecord record = record_of_save(facts, c_.map);
    const auto appended = history.append(record);
    if (!appended.ok())
        return not_recorded(*appended.error, history.location().name());
    const Appended &a = *appended.value;
    out.json = Json{{"seq", a.seq},
                    {"uid", a.uid},
                    {"place", place_key(a.place)},
                    {"location", history.location().name()}};
    // Of the successful places only this one sets a notice; the other two are told through the
    // JSON alone. The server's error is added just when there is one.
    if (a.place == Place::local_pending) {
        out.notice = recorded_text(a, history.location(), {}, lang).toStdString();
        if (a.server_error)
            out.json["server_error"] = history_error_json(*a.server_error);
    }
    return out;
}

int run_history(Context &c) {
    if (!c.args.positional.empty()) {
        // "verify" is the only word taken here; any other is refused by name.
        if (c.args.positional.front() != "verify")
            return report_usage(c.out, {"extra_argument", {c.args.positional.front()}});
        // verify() takes no filter, so these options are refused instead of being silently
        // ignored.
        for (const char *option :
             {"--tag", "--id", "--port", "--since", "--until", "--verdict", "--limit", "--csv"})
            if (c.args.has(option))
                return report_usage(c.out, {"unknown_option", {option, "history verify "}});
        return run_verify(c);
    }
    HistoryFilter filter;
    // Comes before start_outputs, so a mistyped filter is refused before any output is started.
    if (const auto refused = history_filter(c, filter))
        return *refused;
    if (const auto refused = start_outputs(c))
        return *refused;
    int exit = EXIT_DONE;
    const auto history = open_history(c, exit);
    if (!history)
        return exit;
    const auto listed = history->list(filter);
    if (!listed.ok())
        return history_failed(c, *listed.error);
    const std::vector<StoredRecord> &records = *listed.value;
    if (const std::string *path = c.args.value("--csv")) {
        RowFile file;
        // Holds file by reference and asks for its error when called, so one lambda serves both a
        // failed open and a failed row.
        const auto failed = [&] {
            c.out.error(say(c.out.lang(), "write_failed", {*path, errno_text(file.error())}));
            return EXIT_FAILED;
        };
        // The file is opened even when no record matched: the export then adds no rows and reports
        // a count of 0, which is not a failure.
        if (!file.open(*path, c.args.append, csv_header()))
            return failed();
        for (const StoredRecord &stored : records)
            if (!file.put(csv_row(stored)))
                return failed();
        c.out.line(say(c.out.lang(), "history_exported", {std::to_string(records.size()), *path}));
        return EXIT_DONE;
    }
    if (c.out.json()) {
        // One object for each record, not an enclosing array. An empty result therefore prints
        // nothing and still succeeds.
        for (const StoredRecord &stored : records)
            c.out.object(record_json(stored));
        return EXIT_DONE;
    }
    if (records.empty()) {
        c.out.line(text(c.out.lang(), "history_none"));
        return EXIT_DONE;
    }
    history_table(c.out, records);
    return EXIT_DONE;
}

int run_certificate(Context &c) {
    // Both arguments are checked before start_outputs and before the history is opened, so an
    // incomplete command touches neither.
    if (c.args.positional.empty())
        return report_usage(c.out, {"missing_option", {"RECORD"}});
    const std::string *pdf = c.args.value("--pdf");
    if (!pdf)
        return report_usage(c.out, {"missing_option", {"--pdf"}});
    if (const auto refused = start_outputs(c))
        return *refused;
    int exit = EXIT_DONE;
    const auto history = open_history(c, exit);
    if (!history)
        return exit;
    const std::string &name = c.args.positional.front();
    std::optional<HistoryError> error;
    const auto found = find_record(*history, name, error);
    // Tested before found, because find_record returns nothing in this case too and a history that
    // failed would be told as a missing record.
    if (error)
        return history_failed(c, *error);
    if (!found) {
        if (c.out.json())
            c.out.object(Json{{"error", {{"kind", "no_record"}, {"record", name}}}});
        else
            c.out.error(say(c.out.lang(), "no_record", {name}));
        return EXIT_FAILED;
    }
#ifndef _WIN32
    // Fonts without a display: Qt's offscreen platform, unless another was asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Qt's own notes (a runtime folder not set, under sudo or ssh) are no business of the
    // operator's: standard error is for the command's messages.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        // Debug, info and warning messages are dropped. The handler is installed before the
        // application object so that messages from its start-up pass through it as well.
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
    });
    // QGuiApplication holds on to argc and argv for as long as it lives, so they are static, and
    // the name is a writable array because argv is a char **. The null ends the list as it does
    // for main.
    static int argc = 1;
    static char name_arg[] = "korvel-cli";
    static char *argv[] = {name_arg, nullptr};
    // A named object, so that it lives until the function returns and covers write_certificate,
    // whose fonts need it. It is built only once the record has been found.
    const QGuiApplication gui(argc, argv);
    const QString path = QString::fromStdString(*pdf);
    const auto written = write_certificate(*found, qlang(c.out), path);
    if (!written.ok()) {
        // The text inside the JSON object is always English, so scripts see one wording; the plain
        // message follows the output language.
        if (c.out.json())
            c.out.object(Json{
                {"error",
                 {{"kind", "certificate"},
                  {"text", certificate_error_text(*written.error, path, "en").toStdString()}}}});
        else
            c.out.error(certificate_error_text(*written.error, path, qlang(c.out)).toStdString());
        return EXIT_FAILED;
    }
    if (c.out.json())
        c.out.object(Json{{"certificate", *pdf}, {"seq", found->seq}, {"uid", found->uid}});
    else
        c.out.line(say(c.out.lang(), "certificate_written", {std::to_string(found->seq), *pdf}));
    return EXIT_DONE;
}
