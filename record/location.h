#pragma once

#include "base/result.h"
#include "record/history_error.h"

#include <string>

// Where a history is: a SQLite file, `sqlite:PATH`, or a PostgreSQL database,
// `postgresql://USER@HOST[:PORT]/DB` (the password, where one is needed, comes the way libpq
// finds it: PGPASSWORD or the password file).
struct HistoryLocation {
    enum class Kind { sqlite, postgresql };
    Kind kind = Kind::sqlite;
    std::string path; // sqlite
    std::string user; // postgresql
    std::string host;
    int port = 5432;
    std::string database;

    // The location as one text, as records pending for a server name it:
    // "sqlite:PATH" or "postgresql://USER@HOST:PORT/DB".
    std::string name() const;
};

Result<HistoryLocation, HistoryError> parse_location(const std::string &url);

// The local file when nothing else names one: history.sqlite in the program's data folder
// (QStandardPaths::AppDataLocation).
std::string default_local_path();

// KORVEL_HISTORY when it is set, else the local file: what History::open() opens.
std::string default_history_url();
