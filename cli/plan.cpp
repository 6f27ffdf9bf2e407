#include "cli/plan.h"

#include "base/text.h"

#include "cli/common.h"
#include "cli/csv.h"
#include "device/connection.h"
#include "device/rules.h"
#include "device/session.h"
#include "link/port_identity.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

const std::vector<std::string> COLUMNS = {"tag", "port", "baud", "id", "type", "min", "max"};
const std::vector<std::string> REQUIRED = {"tag", "port", "type", "min", "max"};

Plan problem_at(int line, int column, Message m) {
    Plan p;
    p.problem = PlanProblem{line, column, std::move(m), std::nullopt, false};
    return p;
}

// A range value in the plan's decimal mark; the other mark is refused, not guessed at.
std::optional<Message> plan_number(const std::string &text, char decimal, double &value) {
    const char other = decimal == ',' ? '.' : ',';
    if (text.find(other) != std::string::npos)
        return Message{"plan_ambiguous", {text, std::string(1, decimal)}};
    const auto x = typed_number(text);
    if (!x)
        return Message{"plan_number", {text}};
    value = *x;
    return std::nullopt;
}

} // namespace

Plan load_plan(const std::string &data, const Json &config) {
    const Decoded decoded = decode_text(data);
    if (decoded.error)
        return problem_at(decoded.error->line, decoded.error->column, decoded.error->message);
    const Dialect dialect = dialect_of(decoded.text);
    CsvText csv = read_csv(decoded.text, dialect.separator);
    if (csv.error)
        return problem_at(csv.error->line, csv.error->column, csv.error->message);
    csv.records.erase(std::remove_if(csv.records.begin(), csv.records.end(), blank_record),
                      csv.records.end());
    if (csv.records.empty())
        return problem_at(1, 1, {"plan_no_rows", {}});

    const CsvRecord &header = csv.records.front();
    std::map<std::string, size_t> at;
    for (size_t k = 0; k < header.fields.size(); ++k) {
        const std::string name = ascii_lowered(trimmed(header.fields[k]));
        // A spreadsheet's columns past the data, saved with no name.
        if (name.empty())
            continue;
        if (std::find(COLUMNS.begin(), COLUMNS.end(), name) == COLUMNS.end())
            return problem_at(header.line, header.columns[k], {"plan_column", {header.fields[k]}});
        if (at.count(name))
            return problem_at(header.line, header.columns[k],
                              {"plan_duplicate_column", {header.fields[k]}});
        at[name] = k;
    }
    for (const std::string &name : REQUIRED)
        if (!at.count(name))
            return problem_at(header.line, 1, {"plan_missing", {name}});
    if (csv.records.size() == 1)
        return problem_at(header.line + 1, 1, {"plan_no_rows", {}});

    Plan plan;
    plan.dialect = dialect;
    const auto read = plan_read(config);
    if (!read.ok()) {
        plan.problem = PlanProblem{0, 0, std::nullopt, Failure{*read.error}, true};
        return plan;
    }
    plan.read = *read.value;
    const std::vector<std::string> names = type_names(config);
    std::map<std::string, int> tag_lines;
    // A transmitter is its port, by the port's one name, and its address: two rows for one
    // would both be done, and the first row's as-left record would not be what it holds.
    std::map<std::pair<std::string, int>, int> transmitter_lines;
    for (size_t r = 1; r < csv.records.size(); ++r) {
        const CsvRecord &rec = csv.records[r];
        if (rec.fields.size() != header.fields.size())
            return problem_at(
                rec.line, rec.columns.back(),
                {"plan_fields",
                 {std::to_string(rec.fields.size()), std::to_string(header.fields.size())}});
        const auto cell = [&](const char *name) { return trimmed(rec.fields[at[name]]); };
        const auto column = [&](const char *name) { return rec.columns[at[name]]; };
        const auto bad = [&](const char *name, const char *key, std::vector<std::string> v) {
            return problem_at(rec.line, column(name), {key, std::move(v)});
        };
        PlanRow row;
        row.line = rec.line;
        for (const char *name : {"tag", "port", "type", "min", "max"})
            if (cell(name).empty())
                return bad(name, "plan_empty", {});
        row.tag = cell("tag");
        if (tag_lines.count(row.tag))
            return bad("tag", "plan_tag_again", {std::to_string(tag_lines[row.tag])});
        tag_lines[row.tag] = rec.line;
        row.port = cell("port");
        // An optional column left out, or left empty, takes the configuration's default.
        const auto given = [&](const char *name) { return at.count(name) && !cell(name).empty(); };
        row.baud = preselected_baud(config);
        if (given("baud")) {
            const auto baud = baud_value(cell("baud"));
            if (!baud || !baud_offered(*baud))
                return bad("baud", "plan_baud", {cell("baud"), offered_rates()});
            row.baud = int(*baud);
        }
        row.slave = preselected_slave(config);
        if (given("id")) {
            const auto slave = slave_value(cell("id"));
            if (!slave)
                return bad("id", "plan_id", {cell("id")});
            row.slave = *slave;
        }
        const std::pair<std::string, int> transmitter{canonical_port(row.port), row.slave};
        if (const auto at = transmitter_lines.find(transmitter); at != transmitter_lines.end())
            return bad("port", "plan_transmitter_again",
                       {std::to_string(at->second), transmitter.first, std::to_string(row.slave)});
        transmitter_lines[transmitter] = rec.line;
        row.type = cell("type");
        if (std::find(names.begin(), names.end(), row.type) == names.end())
            return bad("type", "plan_type", {row.type});
        for (const auto &[name, into] :
             {std::pair<const char *, double *>{"min", &row.min}, {"max", &row.max}}) {
            if (auto m = plan_number(cell(name), dialect.decimal, *into))
                return problem_at(rec.line, column(name), std::move(*m));
        }
        const auto save = plan_save(config, {row.type, row.min, row.max});
        if (!save.ok()) {
            const Refusal &why = *save.error;
            const bool of_row = why.kind == Refused::type_code || why.kind == Refused::range ||
                                why.kind == Refused::limits;
            const char *where = why.kind == Refused::type_code ? "type"
                                : why.key == "max"             ? "max"
                                                               : "min";
            plan.problem = PlanProblem{of_row ? rec.line : 0, of_row ? column(where) : 0,
                                       std::nullopt, Failure{why}, !of_row};
            return plan;
        }
        row.save = *save.value;
        // The framing is the configuration's: a row's rate or address may still be refused.
        const auto session = Session::make(config, {row.port, row.baud, row.slave});
        if (session.error) {
            plan.problem = PlanProblem{0, 0, std::nullopt, session.error, true};
            return plan;
        }
        plan.rows.push_back(std::move(row));
    }
    return plan;
}
