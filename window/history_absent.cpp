// The window built without the record of saves (a Qt without its SQL module): it keeps none,
// takes --history as the other builds do, and says nothing of a record.

#include "window/history_keeper.h"

bool window_keeps_history() {
    return false;
}

void use_history_url(const std::string &) {}

std::string history_url() {
    return {};
}

QString history_url_refusal(const std::string &, const QString &) {
    return {};
}

SaveRecorded record_save(const std::string &, const SaveFacts &, const TransmitterMap &) {
    return {};
}
