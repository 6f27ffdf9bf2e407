/*
 * Defines the history's tables as numbered steps and brings a database up to the last of them.
 * Each step's SQL is written once, with placeholders for the column types that differ between
 * SQLite and PostgreSQL. migrate() looks at the version without a lock, then for each step still
 * due opens a transaction, takes the writers' lock, looks again, runs the statements and stores
 * the new version before committing. Both databases undo table changes on a rollback, which is
 * what lets a step fail whole.
 */
#include "record/schema.h"

#include "record/chain.h"

#include <QStringList>

namespace {
// Taken by every process that migrates a server's database (an arbitrary key, ours alone).
constexpr const char *MIGRATION_LOCK = "SELECT pg_advisory_xact_lock(7392561004)";

// Replaces each placeholder with the dialect's type: "seq $INT64 NOT NULL" becomes "seq INTEGER
// NOT NULL" for SQLite and "seq BIGINT NOT NULL" for PostgreSQL. The search resumes where the
// replacement was put, and ends because no type contains a placeholder.
std::string with_types(std::string sql, Dialect dialect) {
    const bool lite = dialect == Dialect::sqlite;
    for (auto [name, type] :
         {std::pair<std::string, std::string>{"$INT64", lite ? "INTEGER" : "BIGINT"},
          {"$REAL", lite ? "REAL" : "DOUBLE PRECISION"}}) {
        for (size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at))
            sql.replace(at, name.size(), type);
    }
    return sql;
}

Result<int, HistoryError> version_failure(HistoryError error) {
    return Result<int, HistoryError>::failure(std::move(error));
}

} // namespace

// Versions must ascend, since migrate() takes the last step's version as the goal. A database
// already at version 1 skips the first step, so a change to the tables needs a new step with a
// higher version; editing this one would reach new databases only.
std::vector<Migration> history_migrations(Dialect dialect) {
    std::vector<Migration> steps;
    Migration first;
    first.version = 1;
    // The order counts: pending refers to record, and the indexes need their tables. The chain's
    // head starts as a row with seq 0 and the genesis hash, so there is a row to read before any
    // record exists.
    first.statements = {
        "CREATE TABLE chain_head (id INTEGER PRIMARY KEY CHECK (id = 1), seq $INT64 NOT NULL, "
        "hash TEXT NOT NULL)",
        "INSERT INTO chain_head (id, seq, hash) VALUES (1, 0, '" + genesis_hash() + "')",
        "CREATE TABLE record ("
        " seq $INT64 PRIMARY KEY,"
        " uid TEXT NOT NULL UNIQUE,"
        " previous_hash TEXT NOT NULL,"
        " hash TEXT NOT NULL,"
        " utc_ms $INT64 NOT NULL,"
        " utc_offset_s INTEGER NOT NULL,"
        " program TEXT NOT NULL,"
        " program_version TEXT NOT NULL,"
        " host TEXT NOT NULL,"
        " os_user TEXT NOT NULL,"
        " technician TEXT NOT NULL,"
        " tag TEXT NOT NULL,"
        " port TEXT NOT NULL,"
        " baud INTEGER,"
        " device_id INTEGER NOT NULL,"
        " found_type_code $INT64,"
        " found_type_name TEXT,"
        " found_min $REAL,"
        " found_max $REAL,"
        " found_temperature $REAL,"
        " asked_type_code $INT64 NOT NULL,"
        " asked_type_name TEXT,"
        " asked_min $REAL NOT NULL,"
        " asked_max $REAL NOT NULL,"
        " left_type_code $INT64,"
        " left_type_name TEXT,"
        " left_min $REAL,"
        " left_max $REAL,"
        " verdict TEXT NOT NULL CHECK (verdict IN ('verified', 'mismatch', 'failed')),"
        " differences TEXT NOT NULL,"
        " failure TEXT NOT NULL)",
        // Each filter's index ends in seq, so its matches come newest first without a sort.
        "CREATE INDEX record_tag ON record (tag, seq)",
        "CREATE INDEX record_device ON record (device_id, seq)",
        "CREATE INDEX record_port ON record (port, seq)",
        "CREATE INDEX record_verdict ON record (verdict, seq)",
        "CREATE INDEX record_time ON record (utc_ms)",
        "CREATE TABLE pending (seq $INT64 PRIMARY KEY REFERENCES record (seq), "
        "server TEXT NOT NULL)",
        "CREATE INDEX pending_server ON pending (server, seq)",
    };
    for (std::string &statement : first.statements)
        statement = with_types(statement, dialect);
    steps.push_back(first);
    return steps;
}

int current_schema_version() {
    // Either dialect would do, as it changes the column types and not the versions.
    return history_migrations(Dialect::sqlite).back().version;
}

Result<int, HistoryError> schema_version(QSqlDatabase &db, Dialect dialect) {
    // One statement, so one snapshot: another process may make the tables meanwhile, and a
    // version table missing from one look and the tables present in the next would be no
    // history.
    auto tables =
        dialect == Dialect::sqlite
            ? select(db, dialect,
                     "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                     "'schema_version'), (SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                     "AND name NOT LIKE 'sqlite_%')")
            : select(db, dialect,
                     "SELECT (SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() "
                     "AND tablename = 'schema_version'), (SELECT count(*) FROM pg_tables WHERE "
                     "schemaname = current_schema() AND tablename = 'record')");
    if (!tables.ok())
        return version_failure(*tables.error);
    // A SELECT of two counts gives exactly one row, even in an empty database.
    tables.value->next();
    const bool versioned = tables.value->value(0).toLongLong() > 0;
    const bool others = tables.value->value(1).toLongLong() > 0;
    // Ends this read before the next statement, as the query object itself lives until the
    // function returns.
    tables.value->finish();
    // On SQLite any table but its internal ones counts as another; on a server only one named
    // record does, so a history can share a database with unrelated tables.
    if (!versioned && others)
        return version_failure({HistoryFault::not_history,
                                dialect == Dialect::sqlite
                                    ? "the file holds tables, but no history's version"
                                    : "the database has a record table, but no history's version"});
    if (!versioned)
        return Result<int, HistoryError>::success(0);
    auto query = select(db, dialect, "SELECT max(version) FROM schema_version");
    if (!query.ok())
        return version_failure(*query.error);
    query.value->next();
    return Result<int, HistoryError>::success(query.value->value(0).toInt());
}

Result<int, HistoryError> migrate(QSqlDatabase &db, Dialect dialect,
                                  const std::vector<Migration> &steps) {
    // This first look takes no writers' lock, so opening a database that is already current
    // neither waits for a writer nor needs write access.
    const auto found = schema_version(db, dialect);
    if (!found.ok())
        return found;
    const int last = steps.empty() ? 0 : steps.back().version;
    int version = *found.value;
    if (version >= last)
        return Result<int, HistoryError>::success(version);

    for (const Migration &step : steps) {
        if (step.version <= version)
            continue;
        // If the transaction cannot begin there is nothing to roll back, so this returns directly;
        // later errors go through failed().
        if (auto begun = begin_writing(db, dialect); !begun.ok())
            return version_failure(*begun.error);
        auto failed = [&](const HistoryError &error) {
            roll_back(db);
            return version_failure(error);
        };
        // A plain BEGIN on PostgreSQL keeps no other migrator out, while SQLite's BEGIN IMMEDIATE
        // already holds the write lock. The advisory lock lasts until the transaction ends, so
        // commit and rollback both release it.
        if (dialect == Dialect::postgresql) {
            if (auto locked = run(db, dialect, MIGRATION_LOCK); !locked.ok())
                return failed(*locked.error);
        }
        // Another process may have run this step while we waited for the lock.
        const auto now = schema_version(db, dialect);
        if (!now.ok())
            return failed(*now.error);
        // Two processes may both have seen version 0. The one that waited now reads 1, gives up
        // its transaction and goes on from there, instead of creating the tables twice.
        if (*now.value >= step.version) {
            roll_back(db);
            version = *now.value;
            continue;
        }
        // Made in the same transaction as the first step, so a failure leaves no version table
        // behind. The row holding 0 is needed because the UPDATE below changes a row and adds
        // none.
        if (*now.value == 0) {
            if (auto made =
                    run(db, dialect, "CREATE TABLE schema_version (version INTEGER NOT NULL)");
                !made.ok())
                return failed(*made.error);
            if (auto first = run(db, dialect, "INSERT INTO schema_version (version) VALUES (0)");
                !first.ok())
                return failed(*first.error);
        }
        for (const std::string &statement : step.statements) {
            // The fault is kept as the database gave it, so a caller can still tell locked from
            // disk_full; only the detail gains the step's version.
            if (auto ran = run(db, dialect, QString::fromStdString(statement)); !ran.ok())
                return failed({ran.error->fault, "migration to version " +
                                                     std::to_string(step.version) + ": " +
                                                     ran.error->detail});
        }
        if (auto set = run(db, dialect, "UPDATE schema_version SET version = ?", {step.version});
            !set.ok())
            return failed(*set.error);
        if (auto committed = commit(db, dialect); !committed.ok())
            return failed(*committed.error);
        // Advanced only after the commit, so the value returned is a version the database really
        // holds.
        version = step.version;
    }
    return Result<int, HistoryError>::success(version);
}
