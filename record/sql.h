#pragma once

#include "base/result.h"
#include "record/history_error.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <initializer_list>
#include <string>

// The two databases a history lives in, and what their errors mean.
enum class Dialect { sqlite, postgresql };

// Sorts a database's error into the history's faults (SQLite's result codes, PostgreSQL's
// SQLSTATE); `doing` says what was being done, for the detail.
HistoryError history_error(const QSqlError &error, Dialect dialect, const std::string &doing);

// Runs one statement with its values bound in order.
Done<HistoryError> run(QSqlDatabase &db, Dialect dialect, const QString &sql,
                       std::initializer_list<QVariant> values = {});
// The same, keeping the query for its rows.
Result<QSqlQuery, HistoryError> select(QSqlDatabase &db, Dialect dialect, const QString &sql,
                                       std::initializer_list<QVariant> values = {});

// A transaction that takes the writers' lock at once: SQLite's BEGIN IMMEDIATE (waiting out
// the busy timeout), or PostgreSQL's BEGIN, the lock being taken by the caller's first
// statement.
Done<HistoryError> begin_writing(QSqlDatabase &db, Dialect dialect);
Done<HistoryError> commit(QSqlDatabase &db, Dialect dialect);
// Best effort: a transaction whose connection is gone is rolled back by the server.
void roll_back(QSqlDatabase &db);
