#include "cli/report.h"

#include "base/text.h"
#include "cli/csv.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Two stages: flush() hands over what Qt still buffers, then the system is made to write its own
// cache to the disk. In the other order the buffered part would be missed.
bool sync_to_disk(QFile &f) {
    if (!f.flush())
        return false;
#ifdef _WIN32
    return _commit(f.handle()) == 0;
#else
    return fsync(f.handle()) == 0;
#endif
}

// The columns whose numbers take the dialect's decimal mark.
bool decimal_column(size_t k) {
    static const std::vector<std::string> names = {
        "found_min",        "found_max", "found_temperature", "left_min",    "left_max",
        "left_temperature", "asked_min", "asked_max",         "written_min", "written_max"};
    const std::string &name = Report::columns()[k];
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Changes the record in place, and only in the measured columns, so a '.' in a tag, port or error
// text survives. From '.' to ',' "4.5" becomes "4,5".
void swap_decimal_mark(Record &r, char from, char to) {
    for (size_t k = 0; k < r.size() && k < Report::columns().size(); ++k)
        if (decimal_column(k))
            std::replace(r[k].begin(), r[k].end(), from, to);
}

// The columns of text, which a spreadsheet must not take for formulas; numbers go as they are,
// a minus sign and all.
bool text_column(size_t k) {
    static const std::vector<std::string> names = {"tag",     "port",       "outcome",
                                                   "error",   "found_type", "left_type",
                                                   "started", "finished",   "asked_type"};
    return k < Report::columns().size() &&
           std::find(names.begin(), names.end(), Report::columns()[k]) != names.end();
}

// Whether a cell read back holds the apostrophe that text_cell gave it, or one given to a text
// that began with an apostrophe already: the report is read back by --resume, and each text
// must come back as it was ("=1+1" from "'=1+1", "'=1" from "''=1", "'a" as it is).
bool marked(const std::string &cell) {
    if (cell.size() < 2 || cell[0] != '\'')
        return false;
    const std::string rest = cell.substr(1);
    return rest[0] == '\'' || text_cell(rest) != rest;
}

void mark_text(Record &r) {
    for (size_t k = 0; k < r.size(); ++k)
        if (text_column(k))
            r[k] = marked(r[k]) ? "'" + r[k] : text_cell(r[k]);
}

void unmark_text(Record &r) {
    for (size_t k = 0; k < r.size(); ++k)
        if (text_column(k) && marked(r[k]))
            r[k].erase(0, 1);
}

} // namespace

// This order is the file format: resume() accepts only a header equal to it, and the index relies
// on the tag being field 0.
const std::vector<std::string> &Report::columns() {
    static const std::vector<std::string> c = {"tag",
                                               "port",
                                               "baud",
                                               "id",
                                               "outcome",
                                               "error",
                                               "found_type",
                                               "found_code",
                                               "found_min",
                                               "found_max",
                                               "found_temperature",
                                               "left_type",
                                               "left_code",
                                               "left_min",
                                               "left_max",
                                               "left_temperature",
                                               "started",
                                               "finished",
                                               "asked_type",
                                               "asked_min",
                                               "asked_max",
                                               "written_min",
                                               "written_max"};
    return c;
}

std::optional<Message> Report::prepare(const std::string &path, const Dialect &dialect,
                                       bool resume) {
    path_ = path;
    dialect_ = dialect;
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists() || info.size() == 0)
        return std::nullopt;
    if (!resume)
        return Message{"report_exists", {path}};
    QFile in(info.filePath());
    if (!in.open(QIODevice::ReadOnly))
        return Message{"cannot_read", {path}};
    // Opened and saved again in a spreadsheet, it may have come back in its encoding.
    const Decoded decoded = decode_text(in.readAll().toStdString());
    if (decoded.error)
        return Message{"report_bad", {path, std::to_string(decoded.error->line)}};
    const std::string &all = decoded.text;
    const Dialect was = dialect_of(all);
    CsvText csv = read_csv(all, was.separator);
    // A record that a stopped writer left half written is no record; it is dropped, and
    // only it: anything after the last complete record must lie on one line.
    if (csv.error || csv.cut_off) {
        const size_t keep = csv.complete;
        if (all.find('\n', keep) != std::string::npos)
            return Message{"report_bad", {path, std::to_string(csv.error ? csv.error->line : 1)}};
        csv = read_csv(all.substr(0, keep), was.separator);
    }
    if (csv.error || csv.records.empty() || csv.records.front().fields != columns())
        return Message{"report_bad", {path, "1"}};
    for (size_t r = 1; r < csv.records.size(); ++r) {
        Record rec = csv.records[r].fields;
        if (rec.size() != columns().size())
            return Message{"report_bad", {path, std::to_string(csv.records[r].line)}};
        swap_decimal_mark(rec, was.decimal, '.');
        unmark_text(rec);
        // The last attempt of a tag is its record, in the place of its first.
        const auto at = index_.find(rec[0]);
        if (at != index_.end()) {
            records_[at->second] = std::move(rec);
            continue;
        }
        index_[rec[0]] = records_.size();
        records_.push_back(std::move(rec));
    }
    return std::nullopt;
}

std::optional<Message> Report::open() {
    if (!rewrite() || !open_for_append())
        return Message{"report_write", {path_}};
    return std::nullopt;
}

// Returns a copy made under the lock, so a put() from another thread cannot change it in the
// caller's hands.
std::optional<Record> Report::record(const std::string &tag) const {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto at = index_.find(tag);
    if (at == index_.end())
        return std::nullopt;
    return records_[at->second];
}

// Stores the record under its tag, field 0, and returns true only once it is in the file. Memory
// follows the file: a new record is added after its append has succeeded, and a replaced one is
// put back if the rewrite fails.
bool Report::put(const Record &fields) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto at = index_.find(fields[0]);
    if (at == index_.end()) {
        if (!append(fields))
            return false;
        index_[fields[0]] = records_.size();
        records_.push_back(fields);
        return true;
    }
    const Record before = records_[at->second];
    // Changed ahead of the file because rewrite() writes out records_ itself.
    records_[at->second] = fields;
    // Closed first: Windows renames nothing over a file that is open.
    file_.close();
    const bool written = rewrite();
    if (!written)
        records_[at->second] = before;
    // Reopening stands first in the condition so that it also happens after a failed rewrite;
    // otherwise the next append would meet a closed file.
    return open_for_append() && written;
}

// An unknown name gives the number of columns, one past the last valid index of a record.
size_t Report::column(const std::string &name) {
    const auto &c = columns();
    return size_t(std::find(c.begin(), c.end(), name) - c.begin());
}

std::string Report::line_of(const Record &r) const {
    Record shown = r;
    swap_decimal_mark(shown, '.', dialect_.decimal);
    mark_text(shown);
    return csv_line(shown, dialect_.separator);
}

std::string Report::header() const {
    return (dialect_.bom ? UTF8_BOM : "") + csv_line(columns(), dialect_.separator);
}

bool Report::append(const Record &r) {
    const std::string line = line_of(r);
    // The length to return to if the write or the sync fails.
    const qint64 before = file_.size();
    // One write of the whole record; one that did not go through whole is taken back.
    if (file_.write(line.data(), qint64(line.size())) == qint64(line.size()) && sync_to_disk(file_))
        return true;
    // Without this, the next record would be joined to the half-written one. The result of the
    // second sync is not looked at, since the append has failed either way.
    file_.resize(before);
    sync_to_disk(file_);
    return false;
}

// Takes no lock: put() already holds it, and locking a std::mutex twice from one thread is
// undefined.
bool Report::rewrite() {
    std::string all = header();
    for (const Record &r : records_)
        all += line_of(r);
    // A temporary file beside the report, synced, then renamed over it.
    QSaveFile out(QString::fromStdString(path_));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(all.data(), qint64(all.size())) != qint64(all.size())) {
        // Drops the temporary file and leaves the report as it was.
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool Report::open_for_append() {
    // After a rewrite the name leads to a new file.
    file_.close();
    file_.setFileName(QString::fromStdString(path_));
    // Unbuffered, so a write in append() goes to the system at once and its result tells how much
    // was accepted.
    return file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}
