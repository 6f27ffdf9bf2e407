#pragma once

#include "base/result.h"
#include "record/history_error.h"
#include "record/sql.h"

#include <string>
#include <vector>

// The history's tables, the same in a SQLite file and on a PostgreSQL server (each with its
// own column types):
//   schema_version (version)                 one row: the last migration run
//   chain_head (id = 1, seq, hash)           the last record's number and hash; the row the
//                                            writers lock on the server
//   record (seq, uid, previous_hash, hash,   one row a save; seq is the key, uid is unique
//           the save's fields...)
//   pending (seq, server)                    in a local file: records kept for a server that
//                                            could not be reached, until they reach it
struct Migration {
    int version = 0; // the version the database is at once this step has run
    std::vector<std::string> statements;
};

// This program's steps, in order; the last one's version is current_schema_version().
std::vector<Migration> history_migrations(Dialect dialect);
int current_schema_version();

// The version the database is at: 0 for one without the history's tables. A SQLite file
// that holds other tables, or a database with a `record` table but no version, is no history.
Result<int, HistoryError> schema_version(QSqlDatabase &db, Dialect dialect);

// Brings the database to the last of `steps`, each in a transaction of its own that also sets
// its version, so that a failed step leaves the database at the step before. The writers'
// lock is taken first (BEGIN IMMEDIATE, or an advisory lock on the server) and the version
// read again under it, so processes that open one new history at once run each step once.
// Returns the version the database is at: one newer than the last step is left as it is
// (the caller then refuses to write), and nothing is written to a database already current.
Result<int, HistoryError> migrate(QSqlDatabase &db, Dialect dialect,
                                  const std::vector<Migration> &steps);
