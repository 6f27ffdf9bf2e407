#pragma once

#include "base/result.h"
#include "record/history_error.h"
#include "record/location.h"
#include "record/save_record.h"
#include "record/sql.h"

#include <QSqlDatabase>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A record as a store holds it: its number and hashes in that store's chain.
struct StoredRecord {
    std::int64_t seq = 0;
    std::string uid; // the same in every store the record reaches
    std::string previous_hash;
    std::string hash;
    std::optional<std::string> pending_for; // a local record still to reach this server
    SaveRecord record;
};

// Which records a listing gives, newest first. Absent filters take every record.
struct HistoryFilter {
    std::optional<std::string> tag;
    std::optional<int> device_id;
    std::optional<std::string> port;
    std::optional<std::int64_t> since_utc_ms; // from this moment on
    std::optional<std::int64_t> until_utc_ms; // before this moment
    std::optional<Verdict> verdict;
    int limit = 100;
};

// Why a record does not follow the one before it (record/chain.h).
enum class ChainBreak {
    altered,    // its content or number no longer gives its hash: it was edited
    unlinked,   // its previous hash is not the hash of the record before it
    missing,    // records before it are gone (from `expected` up to it)
    cut_short,  // the head names records after the last one: they are gone
    past_head,  // records stand after the one the head names
    head_moved, // the head's hash is not the last record's
};

struct ChainCheck {
    std::int64_t records = 0;                 // how many records the store holds
    std::optional<std::int64_t> first_broken; // the first record that does not follow
    ChainBreak why = ChainBreak::altered;
    std::int64_t expected = 0; // for `missing` and `cut_short`: the first number gone
    bool whole() const { return !first_broken; }
};

// The statement a listing runs (newest first, every filter bound in order), as EXPLAIN shows
// how the database answers it.
struct ListQuery {
    QString sql;
    QVariantList values;
};
ListQuery list_query(const HistoryFilter &filter);

// "whole (12 records)", "record 7 was altered: its content no longer gives its hash"...
std::string describe(const ChainCheck &check);

// One database holding a history: a SQLite file or a PostgreSQL database, migrated on open.
// Used by one thread (its Qt SQL connection belongs to the thread that opened it).
class Store {
    struct Made {};

  public:
    static Result<std::unique_ptr<Store>, HistoryError> open_sqlite(const std::string &path,
                                                                    int busy_timeout_ms);
    static Result<std::unique_ptr<Store>, HistoryError>
    open_postgresql(const HistoryLocation &location, int connect_timeout_s, int lock_timeout_ms);
    Store(Made, Dialect dialect, QString connection, int version);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    struct Appended {
        std::int64_t seq = 0;
        std::string hash;
        bool already = false; // a record with this uid was there before: nothing was written
    };
    // The record as number head+1 in one transaction under the writers' lock; with
    // `pending_for`, marked as still to reach that server, in the same transaction.
    Result<Appended, HistoryError> append(const std::string &uid, const SaveRecord &record,
                                          const std::optional<std::string> &pending_for = {});
    Result<std::vector<StoredRecord>, HistoryError> list(const HistoryFilter &filter);
    // The records still to reach `server`, oldest first.
    Result<std::vector<StoredRecord>, HistoryError> pending(const std::string &server, int limit);
    Done<HistoryError> clear_pending(std::int64_t seq);
    Result<ChainCheck, HistoryError> verify();

    Dialect dialect() const { return dialect_; }
    int version() const { return version_; }
    // Set once a statement failed for want of the server: the connection is to be made anew.
    bool lost() const { return lost_; }

  private:
    QSqlDatabase db() const;
    Done<HistoryError> writable() const;
    template <typename T> Result<T, HistoryError> failure(const HistoryError &error);

    Dialect dialect_;
    QString connection_;
    int version_ = 0;
    bool lost_ = false;
};

// Gives `record` as the store keeps it (texts as valid UTF-8), or why it cannot be kept
// (a number that is not finite, a NUL in a text): what is hashed is what reads back.
Result<SaveRecord, HistoryError> storable(const SaveRecord &record);
