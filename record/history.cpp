/*
 * Keeps save records in a local SQLite file or on a PostgreSQL server, with the local file holding
 * what the server could not take. open() always opens the local store and only tries the server;
 * later calls go through reach_server(), which reuses or renews the connection. With a server,
 * append() first sends the waiting records through forward(), then writes the new one.
 * server_error_ holds the last failure to connect or write there.
 */
#include "record/history.h"

#include <QUuid>

#include <limits>

namespace {
using Opened = Result<std::unique_ptr<History>, HistoryError>;

// Sent in batches so that a long wait's records are not all held in memory at once.
constexpr int FORWARD_BATCH = 200;
} // namespace

// local_ is still empty here: open() fills it before handing the object out, and the other methods
// use it unchecked.
History::History(Made, HistoryLocation location, HistoryOptions options)
    : location_(std::move(location)), options_(std::move(options)) {}

History::~History() = default;

Opened History::open(const std::string &url, const HistoryOptions &options) {
    const auto location = parse_location(url);
    if (!location.ok())
        return Opened::failure(*location.error);
    auto history = std::make_unique<History>(Made{}, *location.value, options);
    const bool server = location.value->kind == HistoryLocation::Kind::postgresql;
    std::string local = server ? options.local_path : location.value->path;
    if (local.empty())
        local = default_local_path();
    auto store = Store::open_sqlite(local, options.busy_timeout_ms);
    if (!store.ok()) {
        HistoryError error = *store.error;
        if (server)
            error.detail =
                "the local file for the server's records, " + local + ": " + error.detail;
        return Opened::failure(error);
    }
    history->local_ = std::move(*store.value);
    // An unreachable server does not fail the open, and forward()'s result is dropped: unsent
    // records stay pending for the next append() or forward().
    if (server && history->reach_server().ok())
        history->forward();
    return Opened::success(std::move(history));
}

Done<HistoryError> History::reach_server() {
    if (server_ && !server_->lost())
        return done<HistoryError>();
    // Dropped before the new attempt, so that a failed one leaves server_ empty rather than
    // holding a lost connection.
    server_.reset();
    auto opened =
        Store::open_postgresql(location_, options_.connect_timeout_s, options_.busy_timeout_ms);
    if (!opened.ok()) {
        server_error_ = *opened.error;
        return Done<HistoryError>::failure(*opened.error);
    }
    server_ = std::move(*opened.value);
    server_error_.reset();
    return done<HistoryError>();
}

// Falls back to the local file when no server is connected, so callers that need the server's
// records must get through reach_server() first.
Store &History::store() {
    return server_ ? *server_ : *local_;
}

Result<Appended, HistoryError> History::append(const SaveRecord &record) {
    using Out = Result<Appended, HistoryError>;
    Appended out;
    // Made once, before any attempt, and used for both stores: if the server took the record but
    // its reply was lost, the local copy is later recognised there by this uid.
    out.uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    if (location_.kind == HistoryLocation::Kind::sqlite) {
        const auto written = local_->append(out.uid, record);
        if (!written.ok())
            return Out::failure(*written.error);
        out.seq = written.value->seq;
        return Out::success(out);
    }

    // The first step to fail sets `why` and skips the rest, so a new record never reaches the
    // server ahead of ones still waiting.
    std::optional<HistoryError> why;
    if (auto reached = reach_server(); !reached.ok()) {
        why = *reached.error;
    } else if (auto sent = forward(); !sent.ok()) {
        why = *sent.error;
    } else if (auto written = server_->append(out.uid, record); !written.ok()) {
        why = *written.error;
        server_error_ = why;
    } else {
        out.place = Place::server;
        out.seq = written.value->seq;
        return Out::success(out);
    }
    // A record the server refused for what it holds is refused here too: keeping it would
    // only have it refused again.
    if (why->fault == HistoryFault::bad_record)
        return Out::failure(*why);
    // The location's name marks the record as waiting for this server; pending() must be asked
    // with the same name to find it. The number given back is then the local file's, not the
    // server's.
    const auto kept = local_->append(out.uid, record, location_.name());
    if (!kept.ok())
        return Out::failure({kept.error->fault, "the server: " + describe(*why) +
                                                    "; the local file: " + kept.error->detail});
    out.place = Place::local_pending;
    out.seq = kept.value->seq;
    out.server_error = why;
    return Out::success(out);
}

Result<int, HistoryError> History::forward() {
    using Out = Result<int, HistoryError>;
    if (location_.kind != HistoryLocation::Kind::postgresql)
        return Out::success(0);
    if (auto reached = reach_server(); !reached.ok())
        return Out::failure(*reached.error);
    int sent = 0;
    for (;;) {
        // Each round asks from the front again, since cleared records drop out: 450 waiting go as
        // 200, 200 and 50, and a fourth, empty batch ends the loop.
        const auto waiting = local_->pending(location_.name(), FORWARD_BATCH);
        if (!waiting.ok())
            return Out::failure(*waiting.error);
        if (waiting.value->empty())
            return Out::success(sent);
        for (const StoredRecord &r : *waiting.value) {
            // A record that another process sent meanwhile is found by its uid, not sent twice.
            const auto written = server_->append(r.uid, r.record);
            if (!written.ok()) {
                server_error_ = *written.error;
                // Stops at the first failure, so this record and those after it stay pending in
                // their order.
                return Out::failure(*written.error);
            }
            // Cleared only once the server has it. A stop between the two steps leaves the record
            // in both places, and the next run clears it without counting it.
            if (auto cleared = local_->clear_pending(r.seq); !cleared.ok())
                return Out::failure(*cleared.error);
            if (!written.value->already)
                ++sent;
        }
    }
}

// With a server, its failure is returned rather than the local file's records shown in its place.
// Nothing is forwarded first, so waiting records are seen through pending() only.
Result<std::vector<StoredRecord>, HistoryError> History::list(const HistoryFilter &filter) {
    if (location_.kind == HistoryLocation::Kind::postgresql) {
        if (auto reached = reach_server(); !reached.ok())
            return Result<std::vector<StoredRecord>, HistoryError>::failure(*reached.error);
    }
    return store().list(filter);
}

Result<ChainCheck, HistoryError> History::verify() {
    if (location_.kind == HistoryLocation::Kind::postgresql) {
        if (auto reached = reach_server(); !reached.ok())
            return Result<ChainCheck, HistoryError>::failure(*reached.error);
    }
    return store().verify();
}

// Reads only the local file, so it works while the server is away.
Result<std::vector<StoredRecord>, HistoryError> History::pending() {
    if (location_.kind != HistoryLocation::Kind::postgresql)
        return Result<std::vector<StoredRecord>, HistoryError>::success({});
    return local_->pending(location_.name(), std::numeric_limits<int>::max());
}

// Makes no attempt to connect: without a live server_ the version is the local file's, even for a
// server location.
int History::schema_version() const {
    return server_ ? server_->version() : local_->version();
}
