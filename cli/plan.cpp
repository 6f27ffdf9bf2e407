#include "cli/plan.h"

#include "base/text.h"

#include "cli/common.h"
#include "cli/csv.h"
#include "device/connection.h"
#include "device/rules.h"
#include "device/session.h"
#include "link/endpoint.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

const std::vector<std::string> COLUMNS = {"tag",  "port", "baud", "id",
                                          "type", "min",  "max",  "technician"};
const std::vector<std::string> REQUIRED = {"tag", "port", "type", "min", "max"};

PlanProblem problem_at(int line, int column, Message m) {
    return PlanProblem{line, column, std::move(m), std::nullopt, false};
}

// The configuration, not the plan, at fault: no row of any plan could be done with it.
PlanProblem config_problem(std::optional<Failure> f) {
    return PlanProblem{0, 0, std::nullopt, std::move(f), true};
}

// A range value in the plan's decimal mark; the other mark is refused, not guessed at.
std::optional<Message> plan_number(const std::string &text, char decimal, double &value) {
    // In a plan with ';' between fields the mark is ',', so "4,5" goes on to be read and "4.5" is
    // refused before any conversion.
    const char other = decimal == ',' ? '.' : ',';
    if (text.find(other) != std::string::npos)
        return Message{"plan_ambiguous", {text, std::string(1, decimal)}};
    const auto x = typed_number(text);
    if (!x)
        return Message{"plan_number", {text}};
    value = *x;
    return std::nullopt;
}

// The plan's records: its text decoded, read as CSV in its dialect, blank records left out.
std::optional<PlanProblem> plan_records(const std::string &data, Dialect &dialect,
                                        std::vector<CsvRecord> &records) {
    const Decoded decoded = decode_text(data);
    if (decoded.error)
        return problem_at(decoded.error->line, decoded.error->column, decoded.error->message);
    dialect = dialect_of(decoded.text);
    CsvText csv = read_csv(decoded.text, dialect.separator);
    if (csv.error)
        return problem_at(csv.error->line, csv.error->column, csv.error->message);
    csv.records.erase(std::remove_if(csv.records.begin(), csv.records.end(), blank_record),
                      csv.records.end());
    if (csv.records.empty())
        return problem_at(1, 1, {"plan_no_rows", {}});
    records = std::move(csv.records);
    return std::nullopt;
}

using Columns = std::map<std::string, size_t>; // a column's name to its place in a record

// The header's columns: known names, each once, and every required one.
std::optional<PlanProblem> plan_columns(const CsvRecord &header, Columns &at) {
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
    return std::nullopt;
}

// The plan's rows, read in order, each checked on its own and against the rows before it.
class RowReader {
  public:
    RowReader(const TransmitterMap &config, const CsvRecord &header, const Columns &at,
              char decimal)
        : config_(config), width_(header.fields.size()), at_(at), decimal_(decimal),
          names_(type_names(config)) {}

    std::optional<PlanProblem> read(const CsvRecord &rec, PlanRow &row) {
        if (rec.fields.size() != width_)
            return problem_at(
                rec.line, rec.columns.back(),
                {"plan_fields", {std::to_string(rec.fields.size()), std::to_string(width_)}});
        row.line = rec.line;
        for (const char *name : {"tag", "port", "type", "min", "max"})
            if (cell(rec, name).empty())
                return bad(rec, name, "plan_empty", {});
        if (auto p = read_place(rec, row))
            return p;
        if (auto p = read_values(rec, row))
            return p;
        return plan_writes(rec, row);
    }

  private:
    std::string cell(const CsvRecord &rec, const char *name) const {
        return trimmed(rec.fields[at_.at(name)]);
    }
    int column(const CsvRecord &rec, const char *name) const { return rec.columns[at_.at(name)]; }
    PlanProblem bad(const CsvRecord &rec, const char *name, const char *key,
                    std::vector<std::string> v) const {
        return problem_at(rec.line, column(rec, name), {key, std::move(v)});
    }
    // An optional column left out, or left empty, takes the configuration's default.
    bool given(const CsvRecord &rec, const char *name) const {
        return at_.count(name) && !cell(rec, name).empty();
    }

    // The tag, the port, the rate and the address: where the transmitter is.
    std::optional<PlanProblem> read_place(const CsvRecord &rec, PlanRow &row) {
        row.tag = cell(rec, "tag");
        if (given(rec, "technician"))
            row.technician = cell(rec, "technician");
        if (tag_lines_.count(row.tag))
            return bad(rec, "tag", "plan_tag_again", {std::to_string(tag_lines_[row.tag])});
        tag_lines_[row.tag] = rec.line;
        row.port = cell(rec, "port");
        row.baud = preselected_baud(config_);
        if (is_network(row.port)) {
            // A gateway, in its one name for the report; its serial side keeps its own rate.
            const std::optional<Endpoint> to = parse_endpoint(row.port);
            if (!to)
                return bad(rec, "port", "plan_gateway", {row.port});
            row.port = endpoint_name(*to);
            if (given(rec, "baud"))
                return bad(rec, "baud", "plan_gateway_baud", {cell(rec, "baud"), row.port});
            row.baud = 0;
        } else if (given(rec, "baud")) {
            const auto baud = baud_value(cell(rec, "baud"));
            if (!baud || !baud_offered(*baud))
                return bad(rec, "baud", "plan_baud", {cell(rec, "baud"), offered_rates()});
            row.baud = int(*baud);
        }
        row.slave = preselected_slave(config_);
        if (given(rec, "id")) {
            const auto slave = slave_value(cell(rec, "id"));
            if (!slave)
                return bad(rec, "id", "plan_id", {cell(rec, "id")});
            row.slave = *slave;
        }
        const std::pair<std::string, int> transmitter{port_key(row.port), row.slave};
        if (const auto at = transmitter_lines_.find(transmitter); at != transmitter_lines_.end())
            return bad(rec, "port", "plan_transmitter_again",
                       {std::to_string(at->second), transmitter.first, std::to_string(row.slave)});
        transmitter_lines_[transmitter] = rec.line;
        return std::nullopt;
    }

    // The sensor type and the range asked.
    std::optional<PlanProblem> read_values(const CsvRecord &rec, PlanRow &row) const {
        row.type = cell(rec, "type");
        if (std::find(names_.begin(), names_.end(), row.type) == names_.end())
            return bad(rec, "type", "plan_type", {row.type});
        for (const auto &[name, into] :
             {std::pair<const char *, double *>{"min", &row.min}, {"max", &row.max}}) {
            if (auto m = plan_number(cell(rec, name), decimal_, *into))
                return problem_at(rec.line, column(rec, name), std::move(*m));
        }
        return std::nullopt;
    }

    // The writes, checked as the window checks a save, and the link the row's session makes.
    std::optional<PlanProblem> plan_writes(const CsvRecord &rec, PlanRow &row) const {
        const auto save = plan_save(config_, {row.type, row.min, row.max});
        if (!save.ok()) {
            const Refusal &why = *save.error;
            const bool of_row = why.kind == Refused::type_code || why.kind == Refused::range ||
                                why.kind == Refused::limits;
            const char *where = why.kind == Refused::type_code ? "type"
                                : why.key == "max"             ? "max"
                                                               : "min";
            return PlanProblem{of_row ? rec.line : 0, of_row ? column(rec, where) : 0, std::nullopt,
                               Failure{why}, !of_row};
        }
        row.save = *save.value;
        // The framing is the configuration's: a row's rate or address may still be refused.
        const auto session = Session::make(config_, {row.port, row.baud, row.slave});
        if (session.error)
            return config_problem(session.error);
        return std::nullopt;
    }

    const TransmitterMap &config_;
    const size_t width_; // the header's fields
    const Columns &at_;
    const char decimal_;
    const std::vector<std::string> names_; // the configuration's sensor types
    std::map<std::string, int> tag_lines_;
    // A transmitter is its port, by the port's one name, and its address: two rows for one
    // would both be done, and the first row's as-left record would not be what it holds.
    std::map<std::pair<std::string, int>, int> transmitter_lines_;
};

Plan refused(PlanProblem p) {
    Plan plan;
    plan.problem = std::move(p);
    return plan;
}

} // namespace

Plan load_plan(const std::string &data, const TransmitterMap &config) {
    Dialect dialect;
    std::vector<CsvRecord> records;
    if (auto p = plan_records(data, dialect, records))
        return refused(std::move(*p));
    const CsvRecord &header = records.front();
    Columns at;
    if (auto p = plan_columns(header, at))
        return refused(std::move(*p));
    if (records.size() == 1)
        return refused(problem_at(header.line + 1, 1, {"plan_no_rows", {}}));

    const auto read = plan_read(config);
    if (!read.ok())
        return refused(config_problem(Failure{*read.error}));
    Plan plan;
    plan.dialect = dialect;
    plan.read = *read.value;
    RowReader reader(config, header, at, dialect.decimal);
    for (size_t r = 1; r < records.size(); ++r) {
        PlanRow row;
        if (auto p = reader.read(records[r], row))
            return refused(std::move(*p));
        plan.rows.push_back(std::move(row));
    }
    return plan;
}
