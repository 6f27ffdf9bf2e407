#pragma once

#include "base/result.h"
#include "record/history_error.h"
#include "record/location.h"
#include "record/save_record.h"
#include "record/store.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The record of every save, for audits: a SQLite file, or a PostgreSQL server shared by many
// computers. Records are only ever appended, each in one transaction, and chained by their
// hashes (record/chain.h), so an edit or a deletion shows in verify().
//
// A server's records that cannot reach it (the server is down, the network is gone) are kept
// in the local SQLite file instead, marked as pending for that server, and sent on at the next
// append or open; none is lost, and none reaches the server twice (each record has a uid,
// which the server holds once). Each store keeps a chain of its own: the local file chains
// every record written to it, pending ones included, in the order written; the server chains
// records in the order they reach it, so a forwarded record gets the server's next number and
// a hash over the server's previous one, its content (the uid and every field) unchanged.
//
// A History belongs to the thread that opened it (Qt's SQL connections do); another thread,
// or another process, opens a History of its own on the same location.
struct HistoryOptions {
    std::string local_path;     // where a server's records wait; default_local_path() if empty
    int busy_timeout_ms = 5000; // how long a write waits for another writer (SQLite's busy
                                // timeout, the server's lock timeout)
    int connect_timeout_s = 5;  // how long a connection to the server may take
};

// Where an appended record is.
enum class Place {
    local,         // in the history's SQLite file
    server,        // on the server
    local_pending, // in the local file, waiting for the server
};

struct Appended {
    Place place = Place::local;
    std::int64_t seq = 0; // its number in the store that holds it
    std::string uid;
    std::optional<HistoryError> server_error; // for local_pending: why the server was not used
};

class History {
    struct Made {};

  public:
    // Opens (and makes, or brings up to date) the history at `url`: sqlite:PATH, or
    // postgresql://USER@HOST[:PORT]/DB with the local file beside it. A server that cannot be
    // reached is no failure: server_error() says why, and records wait in the local file.
    static Result<std::unique_ptr<History>, HistoryError>
    open(const std::string &url = default_history_url(), const HistoryOptions &options = {});
    History(Made, HistoryLocation location, HistoryOptions options);
    ~History();
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    // Writes the record whole, or not at all. A server's history sends what waits first, so
    // the server gets records in the order they were made here.
    Result<Appended, HistoryError> append(const SaveRecord &record);
    // Newest first: the server's records for a server's history.
    Result<std::vector<StoredRecord>, HistoryError> list(const HistoryFilter &filter = {});
    // Walks the chain of the history's store (the server's, for a server's history).
    Result<ChainCheck, HistoryError> verify();

    // The records in the local file still waiting for this history's server, oldest first.
    Result<std::vector<StoredRecord>, HistoryError> pending();
    // Sends them; returns how many reached the server.
    Result<int, HistoryError> forward();

    const HistoryLocation &location() const { return location_; }
    // Why the server was not reached, the last time it was tried; absent while it answers.
    const std::optional<HistoryError> &server_error() const { return server_error_; }
    // The schema version the history's store is at (newer than this program's: never written);
    // for a server's history, the local file's while the server is not reached.
    int schema_version() const;

  private:
    Done<HistoryError> reach_server();
    Store &store();

    HistoryLocation location_;
    HistoryOptions options_;
    std::unique_ptr<Store> local_;  // the file itself, or where a server's records wait
    std::unique_ptr<Store> server_; // a server's history: the connection, while it holds
    std::optional<HistoryError> server_error_;
};
