#pragma once

#include "cli/args.h"

#include <QFile>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The batch report: a CSV file with a header and one record per finished row, each written
// and flushed to the disk as its row finishes, so that an interrupted batch keeps every row
// already done.
class Report {
  public:
    static const std::vector<std::string> &columns();

    // Opens `path` for a new batch (refused when the file already holds a report) or, with
    // `resume`, to continue one: `done` then receives the tags it records as done. A record
    // cut off by an interruption is dropped.
    std::optional<Message> open(const std::string &path, bool resume, std::set<std::string> &done);

    // One record, in the order of columns(); false when it could not be written.
    bool append(const std::vector<std::string> &fields);

    const std::string &path() const { return path_; }

  private:
    std::string path_;
    // Guards the file: rows finish on several threads.
    std::mutex lock_;
    QFile file_;
};
