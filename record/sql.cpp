#include "record/sql.h"

namespace {
HistoryFault sqlite_fault(int code) {
    switch (code & 0xff) { // the primary result code, whether or not the extended one came
    case 5:                // SQLITE_BUSY
    case 6:                // SQLITE_LOCKED
        return HistoryFault::locked;
    case 8: // SQLITE_READONLY
        return HistoryFault::read_only;
    case 13: // SQLITE_FULL
        return HistoryFault::disk_full;
    case 14: // SQLITE_CANTOPEN
        return HistoryFault::cannot_open;
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return HistoryFault::not_history;
    default:
        return HistoryFault::failed;
    }
}

HistoryFault postgresql_fault(const QString &state) {
    // A statement the server answered always has a state: none means the connection failed.
    if (state.isEmpty() || state.startsWith("08") || state == "57P01" || state == "57P02" ||
        state == "57P03")
        return HistoryFault::unreachable;
    if (state == "53100")
        return HistoryFault::disk_full;
    if (state == "25006" || state == "42501")
        return HistoryFault::read_only;
    if (state == "55P03" || state == "40P01" || state == "40001")
        return HistoryFault::locked;
    return HistoryFault::failed;
}
} // namespace

HistoryError history_error(const QSqlError &error, Dialect dialect, const std::string &doing) {
    HistoryError out;
    const QString code = error.nativeErrorCode();
    if (dialect == Dialect::sqlite) {
        bool numeric = false;
        const int value = code.toInt(&numeric);
        out.fault = numeric ? sqlite_fault(value) : HistoryFault::failed;
    } else {
        out.fault = postgresql_fault(code);
    }
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    out.detail = doing + ": " + text.simplified().toStdString();
    return out;
}

Result<QSqlQuery, HistoryError> select(QSqlDatabase &db, Dialect dialect, const QString &sql,
                                       std::initializer_list<QVariant> values) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // PostgreSQL prepares no schema statement (CREATE, ALTER): a statement without values
    // goes as it is.
    const bool ran = values.size() == 0 ? query.exec(sql) : [&] {
        if (!query.prepare(sql))
            return false;
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec();
    }();
    if (!ran)
        return Result<QSqlQuery, HistoryError>::failure(
            history_error(query.lastError(), dialect, sql.left(60).toStdString()));
    return Result<QSqlQuery, HistoryError>::success(std::move(query));
}

Done<HistoryError> run(QSqlDatabase &db, Dialect dialect, const QString &sql,
                       std::initializer_list<QVariant> values) {
    auto query = select(db, dialect, sql, values);
    if (!query.ok())
        return Done<HistoryError>::failure(*query.error);
    return done<HistoryError>();
}

namespace {
// Transaction statements go as they are: SQLite cannot prepare them in every state, and
// PostgreSQL has nothing to bind in them.
Done<HistoryError> direct(QSqlDatabase &db, Dialect dialect, const QString &sql) {
    QSqlQuery query(db);
    if (!query.exec(sql))
        return Done<HistoryError>::failure(
            history_error(query.lastError(), dialect, sql.toStdString()));
    return done<HistoryError>();
}
} // namespace

Done<HistoryError> begin_writing(QSqlDatabase &db, Dialect dialect) {
    return direct(db, dialect, dialect == Dialect::sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
}

Done<HistoryError> commit(QSqlDatabase &db, Dialect dialect) {
    return direct(db, dialect, "COMMIT");
}

void roll_back(QSqlDatabase &db) {
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    query.exec("ROLLBACK");
}
