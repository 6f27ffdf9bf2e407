#include "window/history_keeper.h"

#include "record/history.h"
#include "texts/record_texts.h"

#include <mutex>
#include <optional>

namespace {

// Set at start-up, before any thread asks; the lock keeps a test's later change safe too.
std::mutex url_lock; // guards `given_url`
std::optional<std::string> given_url;

} // namespace

bool window_keeps_history() {
    return true;
}

void use_history_url(const std::string &url) {
    const std::lock_guard<std::mutex> guard(url_lock);
    given_url = url;
}

std::string history_url() {
    {
        const std::lock_guard<std::mutex> guard(url_lock);
        if (given_url)
            return *given_url;
    }
    return default_history_url();
}

QString history_url_refusal(const std::string &url, const QString &lang) {
    const auto location = parse_location(url);
    return location.ok() ? QString() : history_error_text(*location.error, lang);
}

SaveRecorded record_save(const std::string &url, const SaveFacts &facts,
                         const TransmitterMap &config) {
    SaveRecorded out;
    // Closed before its first write: nothing went to the transmitter.
    if (facts.outcome.write_error && facts.outcome.write_error->kind == LinkFailure::closed)
        return out;
    const SaveRecord record = record_of_save(facts, config);
    const auto failed = [&out](const HistoryError &e, const std::string &where) {
        out.how = SaveRecorded::How::failed;
        out.words = [e, where](const QString &lang) { return not_recorded_text(e, where, lang); };
        return out;
    };
    const auto opened = History::open(url);
    if (!opened.ok()) {
        // Named as the operator gave it: a location that cannot be opened has no other name.
        return failed(*opened.error, url);
    }
    History &history = **opened.value;
    const auto appended = history.append(record);
    if (!appended.ok())
        return failed(*appended.error, history.location().name());
    if (appended.value->place != Place::local_pending) {
        out.how = SaveRecorded::How::written;
        return out;
    }
    out.how = SaveRecorded::How::waiting;
    out.words = [a = *appended.value, location = history.location()](const QString &lang) {
        return recorded_text(a, location, {}, lang);
    };
    return out;
}
