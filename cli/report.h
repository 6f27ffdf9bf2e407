#pragma once

#include "cli/args.h"
#include "cli/csv.h"

#include <QFile>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A record of the report: its fields in the order of Report::columns(), numbers with a
// decimal point whatever the file's dialect, and texts as they are; in the file a text that a
// spreadsheet would take for a formula (a tag "=1+1") has a leading apostrophe, and is read
// back without it.
using Record = std::vector<std::string>;

// The batch report: a CSV file with a header and one record per row, each written and
// flushed to the disk as its row finishes, so that an interrupted batch keeps every row
// already done. On disk a record is whole or absent.
class Report {
  public:
    static const std::vector<std::string> &columns();
    // Where the column `name` is in a record.
    static size_t column(const std::string &name);

    // Checks the report at `path` and reads it; nothing is written. Without `resume`, a new
    // report in `dialect`, refused when the file already holds anything. With it, the report
    // is continued, in whichever dialect it was written: its records are read (the last of each
    // tag; a record cut off by an interruption dropped).
    std::optional<Message> prepare(const std::string &path, const Dialect &dialect, bool resume);

    // Once every check of the batch has passed: the report written in `dialect` with its
    // header and one record per tag, beside it and renamed over it, so that it is the old
    // report or the new one at any moment; then open for the rows' records.
    std::optional<Message> open();

    // The record of `tag`, if the report has one.
    std::optional<Record> record(const std::string &tag) const;

    // Writes the record of the tag in fields[0]: appended when the report has none for it,
    // else in place of the one it had (the file written anew as by resume()). False when it
    // could not be written; the file then holds what it held before.
    bool put(const Record &fields);

    const std::string &path() const { return path_; }

  private:
    std::string line_of(const Record &r) const;
    std::string header() const;
    bool append(const Record &r);
    bool rewrite();
    bool open_for_append();

    std::string path_;
    Dialect dialect_;
    // Guards the file and the records: rows finish on several threads.
    mutable std::mutex lock_;
    QFile file_;
    std::vector<Record> records_;
    std::map<std::string, size_t> index_; // tag to its record
};
