#pragma once

#include <string>

// Why the history could not do what was asked. The faces word it; `detail` is what the
// database itself said, in English, for a log or a report.
enum class HistoryFault {
    bad_url,      // the location names no history (not sqlite:PATH nor postgresql://...)
    no_driver,    // Qt's SQL driver for it is not installed
    cannot_open,  // the file or its folder could not be made or opened
    unreachable,  // the server could not be reached, or the connection was lost
    read_only,    // the file or the server takes no writes
    disk_full,    // no room for the record
    locked,       // another writer held the history longer than the wait allows
    newer_schema, // written by a newer program: read, never written
    not_history,  // the file is no database, or not one of ours
    bad_record,   // the record holds a number that is not finite
    failed,       // anything else the database refused
};

struct HistoryError {
    HistoryFault fault = HistoryFault::failed;
    std::string detail;
};

// A stable key for the fault ("read_only", "disk_full"...), as logs and tests name it.
const char *fault_key(HistoryFault fault);

// "read_only: attempt to write a readonly database", for logs and reports.
std::string describe(const HistoryError &error);
