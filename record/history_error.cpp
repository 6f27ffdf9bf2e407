/*
 * Gives each kind of fault a fixed word, and joins that word to the database's own message for
 * logs.
 */
#include "record/history_error.h"

const char *fault_key(HistoryFault fault) {
    switch (fault) {
    case HistoryFault::bad_url:
        return "bad_url";
    case HistoryFault::no_driver:
        return "no_driver";
    case HistoryFault::cannot_open:
        return "cannot_open";
    case HistoryFault::unreachable:
        return "unreachable";
    case HistoryFault::read_only:
        return "read_only";
    case HistoryFault::disk_full:
        return "disk_full";
    case HistoryFault::locked:
        return "locked";
    case HistoryFault::newer_schema:
        return "newer_schema";
    case HistoryFault::not_history:
        return "not_history";
    case HistoryFault::bad_record:
        return "bad_record";
    case HistoryFault::failed:
        return "failed";
    }
    // Reached only by a value that is none of the enumerators, since each case above returns.
    return "failed";
}

std::string describe(const HistoryError &error) {
    std::string text = fault_key(error.fault);
    // Without a detail the key stands alone, with no colon after it.
    if (!error.detail.empty())
        text += ": " + error.detail;
    return text;
}
