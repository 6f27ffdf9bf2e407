/*
 * Keeps saves as a hash chain in a SQLite file or a PostgreSQL database, through one named Qt
 * connection per Store. Opening checks that the database is a history, applies the session
 * settings and migrates the schema; the version reached then decides whether writes are allowed.
 * An append normalises the record, hashes it together with the head's number and hash, and moves
 * the head in the same transaction. Listings and the check turn rows back into records through one
 * column order, so that order, the insert and the reader must change together. A statement that
 * fails because the server is unreachable marks the Store as lost.
 */
#include "record/store.h"

#include "record/chain.h"
#include "record/schema.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

namespace {
// The record's columns, in the order both the insert and every listing use.
const char *const COLUMNS = "seq, uid, previous_hash, hash, utc_ms, utc_offset_s, program, "
                            "program_version, host, os_user, technician, tag, port, baud, "
                            "device_id, found_type_code, found_type_name, found_min, found_max, "
                            "found_temperature, asked_type_code, asked_type_name, asked_min, "
                            "asked_max, left_type_code, left_type_name, left_min, left_max, "
                            "verdict, differences, failure";
// Must equal the number of names in COLUMNS: it sets how many placeholders the insert has, and it
// is also the index of the pending server, which the joined queries select just after columns 0 to
// 30.
constexpr int COLUMN_COUNT = 31;
constexpr int VERIFY_BATCH = 500;

// COLUMNS of the record table as `r`.
QString prefixed_columns() {
    // Turns "seq, uid" into "r.seq, r.uid": the pattern matches the start of the text and each
    // separator, and \1 puts the separator back. The joined queries need the prefix because
    // pending has a seq column too.
    return QString(COLUMNS).replace(QRegularExpression("(^|, )"), "\\1r.");
}

// Qt's connection names are shared by the whole process, and adding a name already in use replaces
// that connection. The atomic counter keeps the names apart even when stores are opened on several
// threads.
QString next_connection_name() {
    static std::atomic<unsigned> counter{0};
    return QString("korvel-history-%1").arg(++counter);
}

QVariant text(const std::string &value) {
    return QString::fromStdString(value);
}
// An absent value is bound as a typed null, so it is stored as SQL NULL and stays distinct from an
// empty text; optional_text_at() makes the same distinction when reading.
QVariant optional_text(const std::optional<std::string> &value) {
    return value ? text(*value) : QVariant(QVariant::String);
}
QVariant optional_whole(const std::optional<long long> &value) {
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant(QVariant::LongLong);
}
QVariant optional_number(const std::optional<double> &value) {
    return value ? QVariant(*value) : QVariant(QVariant::Double);
}

// Packs the whole list into one text column; an empty list becomes "[]". JSON has no form for
// infinities or NaN, but storable() has refused those before append() gets here.
QString differences_json(const std::vector<Difference> &differences) {
    QJsonArray array;
    for (const Difference &d : differences)
        array.append(QJsonObject{
            {"field", QString::fromStdString(d.field)}, {"wrote", d.wrote}, {"held", d.held}});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The inverse of differences_json(). Text that does not parse as a JSON array gives an empty list
// rather than an error; in verify() such a loss shows up as a hash that no longer matches, if the
// record had differences when it was hashed.
std::vector<Difference> differences_from(const QString &json) {
    std::vector<Difference> out;
    for (const QJsonValue &value : QJsonDocument::fromJson(json.toUtf8()).array()) {
        const QJsonObject object = value.toObject();
        out.push_back({object.value("field").toString().toStdString(),
                       object.value("wrote").toDouble(), object.value("held").toDouble()});
    }
    return out;
}

std::string text_at(const QSqlQuery &q, int i) {
    return q.value(i).toString().toStdString();
}
// The null test has to come first, since a NULL column read through toString() would come back as
// an empty text and look like a value that was present.
std::optional<std::string> optional_text_at(const QSqlQuery &q, int i) {
    if (q.value(i).isNull())
        return std::nullopt;
    return text_at(q, i);
}

// One row of COLUMNS (and the pending mark after them, where the query has it).
StoredRecord record_at(const QSqlQuery &q, bool with_pending) {
    // Columns are read by position, so each index below is the place of a name in COLUMNS.
    // verify() hashes what is built here, so a field read from the wrong column would make
    // untouched records look altered.
    StoredRecord out;
    out.seq = q.value(0).toLongLong();
    out.uid = text_at(q, 1);
    out.previous_hash = text_at(q, 2);
    out.hash = text_at(q, 3);
    SaveRecord &r = out.record;
    r.utc_ms = q.value(4).toLongLong();
    r.utc_offset_s = q.value(5).toInt();
    r.program = text_at(q, 6);
    r.version = text_at(q, 7);
    r.host = text_at(q, 8);
    r.user = text_at(q, 9);
    r.technician = text_at(q, 10);
    r.tag = text_at(q, 11);
    r.port = text_at(q, 12);
    if (!q.value(13).isNull())
        r.baud = q.value(13).toInt();
    r.device_id = q.value(14).toInt();
    // The found type code stands for the whole found setting: when it is NULL, columns 16 to 19
    // are ignored and `found` stays absent. The temperature has its own null test, as a setting
    // can be found without one. Column 24 plays the same part for `left`.
    if (!q.value(15).isNull()) {
        FoundSetting found;
        found.setting = {q.value(15).toLongLong(), optional_text_at(q, 16), q.value(17).toDouble(),
                         q.value(18).toDouble()};
        if (!q.value(19).isNull())
            found.temperature = q.value(19).toDouble();
        r.found = found;
    }
    r.asked = {q.value(20).toLongLong(), optional_text_at(q, 21), q.value(22).toDouble(),
               q.value(23).toDouble()};
    if (!q.value(24).isNull())
        r.left = SensorSetting{q.value(24).toLongLong(), optional_text_at(q, 25),
                               q.value(26).toDouble(), q.value(27).toDouble()};
    verdict_from_key(text_at(q, 28), r.verdict);
    r.differences = differences_from(q.value(29).toString());
    r.failure = text_at(q, 30);
    // Only the joined queries select this extra column. verify() passes false because its query
    // ends at column 30.
    if (with_pending)
        out.pending_for = optional_text_at(q, COLUMN_COUNT);
    return out;
}

// PostgreSQL's text types cannot hold a NUL character, so such texts are refused for both
// databases alike.
bool has_nul(const std::string &text) {
    return text.find('\0') != std::string::npos;
}
// Through QString and back: what the database gives back for it.
std::string as_stored(const std::string &text) {
    // Bytes that are not valid UTF-8 become replacement characters in this round trip. Doing it
    // before hashing matters: a hash over the raw bytes would not match the text read back later.
    return QString::fromStdString(text).toStdString();
}
} // namespace

// Works on a copy and either returns all of it converted or fails with bad_record; the caller's
// record is left as it was. append() must hash and insert this copy, not its argument.
Result<SaveRecord, HistoryError> storable(const SaveRecord &record) {
    SaveRecord r = record;
    std::vector<double> numbers;
    // Takes the setting by reference, so the type name is converted in the copy itself while its
    // limits are queued for the finite check below.
    auto setting = [&](SensorSetting &s) {
        numbers.push_back(s.min);
        numbers.push_back(s.max);
        if (s.type_name)
            s.type_name = as_stored(*s.type_name);
    };
    if (r.found) {
        setting(r.found->setting);
        if (r.found->temperature)
            numbers.push_back(*r.found->temperature);
    }
    setting(r.asked);
    if (r.left)
        setting(*r.left);
    for (Difference &d : r.differences) {
        numbers.push_back(d.wrote);
        numbers.push_back(d.held);
        d.field = as_stored(d.field);
    }
    for (double n : numbers) {
        if (!std::isfinite(n))
            return Result<SaveRecord, HistoryError>::failure(
                {HistoryFault::bad_record, "a number in the record is not finite"});
    }
    for (std::string *t :
         {&r.program, &r.version, &r.host, &r.user, &r.technician, &r.tag, &r.port, &r.failure}) {
        // Checked before the conversion, and the first text at fault ends the call.
        if (has_nul(*t))
            return Result<SaveRecord, HistoryError>::failure(
                {HistoryFault::bad_record, "a text in the record holds a NUL character"});
        *t = as_stored(*t);
    }
    return Result<SaveRecord, HistoryError>::success(std::move(r));
}

std::string describe(const ChainCheck &check) {
    const std::string count = std::to_string(check.records) + " records";
    if (check.whole())
        return "whole (" + count + ")";
    const std::string at = "record " + std::to_string(*check.first_broken);
    switch (check.why) {
    case ChainBreak::altered:
        return at + " was altered: its content no longer gives its hash (" + count + ")";
    case ChainBreak::unlinked:
        return at + " does not follow the record before it: its previous hash differs (" + count +
               ")";
    case ChainBreak::missing:
        // With expected 5 and the break at 6, only record 5 is gone and the singular form is used;
        // with the break at 9 the text reads "records 5 to 8 are missing before record 9".
        if (check.expected == *check.first_broken - 1)
            return "record " + std::to_string(check.expected) + " is missing before " + at + " (" +
                   count + ")";
        return "records " + std::to_string(check.expected) + " to " +
               std::to_string(*check.first_broken - 1) + " are missing before " + at + " (" +
               count + ")";
    case ChainBreak::cut_short:
        return "the records from " + std::to_string(check.expected) +
               " on are missing: the head names later ones (" + count + ")";
    case ChainBreak::past_head:
        return at + " and those after it stand past the head (" + count + ")";
    case ChainBreak::head_moved:
        return "the head's hash is not " + at + "'s (" + count + ")";
    }
    // Reached only if `why` holds a value outside the enumerators above.
    return at;
}

// Public because make_unique has to call it, while Made is a private type that outside code cannot
// name. Nothing is opened here: the connection must already be registered under this name, open
// and migrated.
Store::Store(Made, Dialect dialect, QString connection, int version)
    : dialect_(dialect), connection_(std::move(connection)), version_(version) {}

// The inner block makes the local QSqlDatabase go away before removeDatabase(): Qt wants no handle
// to a connection left when it is removed, and warns that it is still in use otherwise.
Store::~Store() {
    {
        QSqlDatabase database = QSqlDatabase::database(connection_, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

// Looks the connection up by name each time, so that the Store holds no handle that would outlive
// the removal in its destructor. The false keeps Qt from opening a closed connection by itself.
QSqlDatabase Store::db() const {
    return QSqlDatabase::database(connection_, false);
}

namespace {
using Opened = Result<std::unique_ptr<Store>, HistoryError>;

// Opens the connection and brings its schema up to date; the connection is removed again
// when it cannot be used.
Opened finish_open(QSqlDatabase &database, Dialect dialect, const QString &name,
                   const QStringList &session,
                   const std::function<std::unique_ptr<Store>(int)> &make) {
    auto fail = [&](HistoryError error) {
        database.close();
        // `database` refers to the opener's own variable, so clearing it here drops the last
        // handle on that side too. It has to happen between the close and the removal.
        database = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return Opened::failure(std::move(error));
    };
    if (!database.open()) {
        HistoryError error = history_error(database.lastError(), dialect, "opening");
        if (dialect == Dialect::postgresql)
            error.fault = HistoryFault::unreachable; // an open has no statement to blame
        return fail(error);
    }
    // Nothing is changed in a database that is not a history.
    if (const auto found = schema_version(database, dialect); !found.ok())
        return fail(*found.error);
    // Best effort: a file that takes no writes keeps its journal as it is, and is still read.
    for (const QString &statement : session)
        QSqlQuery(database).exec(statement);
    // Runs after the session settings, so on PostgreSQL the lock timeout already limits how long
    // the migration waits. The version it returns is kept in the Store and is what writable()
    // compares.
    const auto version = migrate(database, dialect, history_migrations(dialect));
    if (!version.ok())
        return fail(*version.error);
    return Opened::success(make(*version.value));
}
} // namespace

Opened Store::open_sqlite(const std::string &path, int busy_timeout_ms) {
    if (!QSqlDatabase::isDriverAvailable("QSQLITE"))
        return Opened::failure({HistoryFault::no_driver,
                                "Qt's SQLite driver (QSQLITE) is not installed (Debian: "
                                "libqt5sql5-sqlite)"});
    const QString file = QString::fromStdString(path);
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath()))
        return Opened::failure({HistoryFault::cannot_open,
                                "cannot make the folder " + info.absolutePath().toStdString()});
    // A path that does not exist yet is accepted, as SQLite creates the file on opening; only
    // something that exists and is not a file, such as a folder, is refused.
    if (info.exists() && !info.isFile())
        return Opened::failure({HistoryFault::cannot_open, path + " is not a file"});
    const QString name = next_connection_name();
    QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", name);
    database.setDatabaseName(file);
    // Driver options take effect when the connection opens, so they are set before finish_open().
    // The timeout is how long a statement waits for another connection's lock before it fails as
    // busy.
    database.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_timeout_ms));
    // WAL: a writer never blocks the readers, and a commit is one append to the log; FULL: the
    // log is synced at every commit, so a record said written stays written through a power
    // cut.
    const QStringList session = {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL",
                                 "PRAGMA foreign_keys = ON"};
    return finish_open(database, Dialect::sqlite, name, session, [&](int version) {
        return std::make_unique<Store>(Made{}, Dialect::sqlite, name, version);
    });
}

// The connect timeout is in seconds and tcp_user_timeout in milliseconds, so the factor 3000
// allows three times the connect timeout: 5 seconds gives 15000 ms for sent data to go
// unacknowledged before the connection is dropped.
Opened Store::open_postgresql(const HistoryLocation &location, int connect_timeout_s,
                              int lock_timeout_ms) {
    if (!QSqlDatabase::isDriverAvailable("QPSQL"))
        return Opened::failure({HistoryFault::no_driver,
                                "Qt's PostgreSQL driver (QPSQL) is not installed (Debian: "
                                "libqt5sql5-psql)"});
    const QString name = next_connection_name();
    QSqlDatabase database = QSqlDatabase::addDatabase("QPSQL", name);
    database.setHostName(QString::fromStdString(location.host));
    database.setPort(location.port);
    database.setUserName(QString::fromStdString(location.user));
    database.setDatabaseName(QString::fromStdString(location.database));
    // A network gone quiet is noticed within seconds (tcp_user_timeout, keepalives), not at
    // the system's TCP timeout many minutes later.
    database.setConnectOptions(QString("connect_timeout=%1;tcp_user_timeout=%2;keepalives_idle=10;"
                                       "keepalives_interval=5;keepalives_count=3")
                                   .arg(connect_timeout_s)
                                   .arg(connect_timeout_s * 3000));
    // Another writer holding the head (or the migration's lock) longer than this is `locked`.
    const QStringList session = {QString("SET lock_timeout = %1").arg(lock_timeout_ms)};
    return finish_open(database, Dialect::postgresql, name, session, [&](int version) {
        return std::make_unique<Store>(Made{}, Dialect::postgresql, name, version);
    });
}

// Database errors from a Store's statements have to go through here, or lost() would not learn of
// a vanished server. Nothing sets the flag back, so a lost Store stays lost. Refusals by
// writable() or storable() skip it, as they say nothing about the connection.
template <typename T> Result<T, HistoryError> Store::failure(const HistoryError &error) {
    if (error.fault == HistoryFault::unreachable)
        lost_ = true;
    return Result<T, HistoryError>::failure(error);
}

// An equal or older version passes. Called before any transaction begins, so a refusal leaves
// nothing to roll back.
Done<HistoryError> Store::writable() const {
    if (version_ > current_schema_version())
        return Done<HistoryError>::failure(
            {HistoryFault::newer_schema,
             "the history is at schema version " + std::to_string(version_) +
                 ", newer than this program's " + std::to_string(current_schema_version()) +
                 ": it is read, never written"});
    return done<HistoryError>();
}

// Cheap refusals come first, then the lock, the head, the search for the uid, the insert, the
// pending mark and the head's move. Reading the head under the writers' lock is what keeps two
// writers from both taking the same next number.
Result<Store::Appended, HistoryError> Store::append(const std::string &uid,
                                                    const SaveRecord &record,
                                                    const std::optional<std::string> &pending_for) {
    using Out = Result<Appended, HistoryError>;
    if (auto ok = writable(); !ok.ok())
        return Out::failure(*ok.error);
    const auto kept = storable(record);
    if (!kept.ok())
        return Out::failure(*kept.error);
    const SaveRecord &r = *kept.value;

    QSqlDatabase database = db();
    if (auto begun = begin_writing(database, dialect_); !begun.ok())
        return failure<Appended>(*begun.error);
    // Every failure after the BEGIN must leave through this: an open transaction would keep the
    // lock and make the next BEGIN on this connection fail.
    auto failed = [&](const HistoryError &error) {
        roll_back(database);
        return failure<Appended>(error);
    };
    // The head row is the writers' lock on the server; in SQLite, BEGIN IMMEDIATE took it.
    auto head = select(database, dialect_,
                       dialect_ == Dialect::postgresql
                           ? "SELECT seq, hash FROM chain_head WHERE id = 1 FOR UPDATE"
                           : "SELECT seq, hash FROM chain_head WHERE id = 1");
    if (!head.ok())
        return failed(*head.error);
    if (!head.value->next())
        return failed({HistoryFault::not_history, "the chain's head row is missing"});
    const std::int64_t last = head.value->value(0).toLongLong();
    const std::string previous = head.value->value(1).toString().toStdString();
    // The number and hash are copied out above because the row can no longer be read after
    // finish(), which frees the result before the transaction goes on.
    head.value->finish();

    // Searched while the lock is held, so no other append can add the same uid between this look
    // and the insert.
    auto there =
        select(database, dialect_, "SELECT seq, hash FROM record WHERE uid = ?", {text(uid)});
    if (!there.ok())
        return failed(*there.error);
    // A repeated append is a success that reports the stored number and hash. The rollback only
    // gives up the lock. No pending mark is added in this case, even when `pending_for` is given.
    if (there.value->next()) {
        Appended existing{there.value->value(0).toLongLong(),
                          there.value->value(1).toString().toStdString(), true};
        there.value->finish();
        roll_back(database);
        return Out::success(existing);
    }
    there.value->finish();

    // With the head at 41, the record becomes 42 and its hash covers 42, the hash of record 41,
    // the uid and the normalised content. A later change to any of these no longer gives the
    // stored hash.
    const std::int64_t seq = last + 1;
    const std::string hash = chain_hash(seq, previous, uid, r);
    // Strips the temperature off, so that `found` and `left` have the same type and the four
    // helpers below serve both. For an absent setting each helper gives nothing, which is bound as
    // NULL.
    const auto found = r.found ? std::optional<SensorSetting>(r.found->setting) : std::nullopt;
    auto code = [](const std::optional<SensorSetting> &s) {
        return s ? std::optional<long long>(s->type_code) : std::nullopt;
    };
    // May give nothing even for a setting that is present, since the type name is itself optional;
    // readers therefore go by the type code to tell whether the setting exists.
    auto name = [](const std::optional<SensorSetting> &s) {
        return s ? s->type_name : std::nullopt;
    };
    auto min = [](const std::optional<SensorSetting> &s) {
        return s ? std::optional<double>(s->min) : std::nullopt;
    };
    auto max = [](const std::optional<SensorSetting> &s) {
        return s ? std::optional<double>(s->max) : std::nullopt;
    };
    QString placeholders = "?";
    for (int i = 1; i < COLUMN_COUNT; ++i)
        placeholders += ", ?";
    // The values follow COLUMNS one for one, 31 in all. Swapping two of the same type would still
    // insert without an error, but verify() would then call the record altered.
    const auto inserted =
        run(database, dialect_,
            QString("INSERT INTO record (%1) VALUES (%2)").arg(COLUMNS, placeholders),
            {QVariant(static_cast<qlonglong>(seq)),
             text(uid),
             text(previous),
             text(hash),
             QVariant(static_cast<qlonglong>(r.utc_ms)),
             QVariant(r.utc_offset_s),
             text(r.program),
             text(r.version),
             text(r.host),
             text(r.user),
             text(r.technician),
             text(r.tag),
             text(r.port),
             r.baud ? QVariant(*r.baud) : QVariant(QVariant::Int),
             QVariant(r.device_id),
             optional_whole(code(found)),
             optional_text(name(found)),
             optional_number(min(found)),
             optional_number(max(found)),
             optional_number(r.found ? r.found->temperature : std::nullopt),
             QVariant(static_cast<qlonglong>(r.asked.type_code)),
             optional_text(r.asked.type_name),
             QVariant(r.asked.min),
             QVariant(r.asked.max),
             optional_whole(code(r.left)),
             optional_text(name(r.left)),
             optional_number(min(r.left)),
             optional_number(max(r.left)),
             text(verdict_key(r.verdict)),
             differences_json(r.differences),
             text(r.failure)});
    if (!inserted.ok())
        return failed(*inserted.error);
    // A failure here undoes the record as well, so no record is kept that should have been marked
    // and was not.
    if (pending_for) {
        const auto marked =
            run(database, dialect_, "INSERT INTO pending (seq, server) VALUES (?, ?)",
                {QVariant(static_cast<qlonglong>(seq)), text(*pending_for)});
        if (!marked.ok())
            return failed(*marked.error);
    }
    // The record and the head become visible together at the commit. A record committed without
    // this move would be reported by verify() as standing past the head.
    const auto moved =
        run(database, dialect_, "UPDATE chain_head SET seq = ?, hash = ? WHERE id = 1",
            {QVariant(static_cast<qlonglong>(seq)), text(hash)});
    if (!moved.ok())
        return failed(*moved.error);
    // When the connection drops during a commit, the caller cannot tell whether it took effect.
    // Appending again with the same uid settles it: the record is either found or written.
    if (auto committed = commit(database, dialect_); !committed.ok())
        return failed(*committed.error);
    return Out::success({seq, hash, false});
}

// Each condition and its value are added together, which keeps the placeholders and the bound
// values in step. A filter with only a tag and limit 20 gives "WHERE r.tag = ? ORDER BY r.seq DESC
// LIMIT ?" with the tag and 20 bound.
ListQuery list_query(const HistoryFilter &filter) {
    QStringList where;
    QVariantList values;
    if (filter.tag) {
        where << "r.tag = ?";
        values << text(*filter.tag);
    }
    if (filter.device_id) {
        where << "r.device_id = ?";
        values << *filter.device_id;
    }
    if (filter.port) {
        where << "r.port = ?";
        values << text(*filter.port);
    }
    if (filter.since_utc_ms) {
        where << "r.utc_ms >= ?";
        values << static_cast<qlonglong>(*filter.since_utc_ms);
    }
    // The upper bound is left out, so adjoining periods share no record: 1000 to 2000 takes times
    // 1000 to 1999, and the next period starts at 2000.
    if (filter.until_utc_ms) {
        where << "r.utc_ms < ?";
        values << static_cast<qlonglong>(*filter.until_utc_ms);
    }
    if (filter.verdict) {
        where << "r.verdict = ?";
        values << text(verdict_key(*filter.verdict));
    }
    // The left join keeps records that have no pending mark; their server column is NULL and
    // `pending_for` stays absent.
    QString sql = QString("SELECT %1, p.server FROM record r LEFT JOIN pending p ON p.seq = r.seq")
                      .arg(prefixed_columns());
    if (!where.isEmpty())
        sql += " WHERE " + where.join(" AND ");
    // seq is the key: the newest come first by walking it backwards, whatever the size.
    sql += " ORDER BY r.seq DESC LIMIT ?";
    // SQLite reads a negative LIMIT as no limit and PostgreSQL rejects it, so a negative number is
    // turned into 0, which lists nothing. It is bound last because its placeholder ends the
    // statement.
    values << std::max(0, filter.limit);
    return {sql, values};
}

Result<std::vector<StoredRecord>, HistoryError> Store::list(const HistoryFilter &filter) {
    using Out = Result<std::vector<StoredRecord>, HistoryError>;
    // Prepared by hand rather than through select(), which takes its values as an initializer_list
    // and so needs their number fixed in the code; here it depends on the filter.
    const auto [sql, values] = list_query(filter);
    QSqlDatabase database = db();
    QSqlQuery query(database);
    // Has to be set before the query runs. Qt then need not cache rows already passed, which is
    // enough as they are read once from first to last.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return failure<std::vector<StoredRecord>>(
            history_error(query.lastError(), dialect_, "listing"));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        return failure<std::vector<StoredRecord>>(
            history_error(query.lastError(), dialect_, "listing"));
    std::vector<StoredRecord> out;
    while (query.next())
        out.push_back(record_at(query, true));
    return Out::success(std::move(out));
}

// The inner join gives only records marked for this server. Reading leaves the marks in place, so
// the same records come back until clear_pending() is called for them.
Result<std::vector<StoredRecord>, HistoryError> Store::pending(const std::string &server,
                                                               int limit) {
    using Out = Result<std::vector<StoredRecord>, HistoryError>;
    QSqlDatabase database = db();
    auto query = select(database, dialect_,
                        QString("SELECT %1, p.server FROM pending p JOIN record r ON r.seq = p.seq "
                                "WHERE p.server = ? ORDER BY p.seq LIMIT ?")
                            .arg(prefixed_columns()),
                        {text(server), limit});
    if (!query.ok())
        return failure<std::vector<StoredRecord>>(*query.error);
    std::vector<StoredRecord> out;
    while (query.value->next())
        out.push_back(record_at(*query.value, true));
    return Out::success(std::move(out));
}

// Removes the mark by number, whichever server it names, and succeeds when there is none. The
// record and its hash are untouched, since the mark is not part of what is hashed.
Done<HistoryError> Store::clear_pending(std::int64_t seq) {
    if (auto ok = writable(); !ok.ok())
        return ok;
    QSqlDatabase database = db();
    const auto cleared = run(database, dialect_, "DELETE FROM pending WHERE seq = ?",
                             {QVariant(static_cast<qlonglong>(seq))});
    if (!cleared.ok())
        return failure<std::monostate>(*cleared.error);
    return cleared;
}

Result<ChainCheck, HistoryError> Store::verify() {
    using Out = Result<ChainCheck, HistoryError>;
    QSqlDatabase database = db();
    // One snapshot for the head and every record, whatever is appended meanwhile.
    if (auto begun =
            run(database, dialect_,
                dialect_ == Dialect::sqlite ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ");
        !begun.ok())
        return failure<ChainCheck>(*begun.error);
    auto failed = [&](const HistoryError &error) {
        roll_back(database);
        return failure<ChainCheck>(error);
    };
    // SQLite's plain BEGIN takes no lock, and its snapshot starts with this first read. On
    // PostgreSQL, the default isolation would give each statement a newer view, and a record
    // appended during the walk could seem to stand past the head.
    auto head = select(database, dialect_, "SELECT seq, hash FROM chain_head WHERE id = 1");
    if (!head.ok())
        return failed(*head.error);
    if (!head.value->next())
        return failed({HistoryFault::not_history, "the chain's head row is missing"});
    const std::int64_t head_seq = head.value->value(0).toLongLong();
    const std::string head_hash = head.value->value(1).toString().toStdString();
    head.value->finish();

    ChainCheck check;
    std::int64_t expected = 1;
    // Stands in for the hash before record 1, and for the last hash when the store is empty, so
    // neither needs a case of its own.
    std::string previous = genesis_hash();
    // In batches along the key, so that a long history is never held in memory whole (the
    // server's driver takes a statement's every row at once).
    // From the lowest number there is: a row put before record 1 is found too.
    qlonglong after = std::numeric_limits<qlonglong>::min();
    // Stops at the first break, as everything after it rests on a link already known to be broken.
    for (bool more = true; more && !check.first_broken;) {
        auto rows =
            select(database, dialect_,
                   QString("SELECT %1 FROM record WHERE seq > ? ORDER BY seq LIMIT ?").arg(COLUMNS),
                   {QVariant(after), VERIFY_BATCH});
        if (!rows.ok())
            return failed(*rows.error);
        int read = 0;
        while (rows.value->next()) {
            ++read;
            const StoredRecord row = record_at(*rows.value, false);
            after = row.seq;
            // Rows come in rising order, so this can only be a row numbered 0 or less, met while
            // record 1 is still expected.
            if (row.seq < expected) {
                check.first_broken = row.seq;
                check.why = ChainBreak::unlinked;
            } else if (row.seq != expected) {
                // After record 4, a row numbered 7 gives expected 5 and the break at 7: records 5
                // and 6 are gone.
                check.first_broken = row.seq;
                check.why = ChainBreak::missing;
                check.expected = expected;
            } else if (row.previous_hash != previous) {
                // Compares two stored hashes. If record 7 were edited and given a fresh matching
                // hash, it would pass its own test and the break would show here at record 8.
                check.first_broken = row.seq;
                check.why = ChainBreak::unlinked;
            } else if (chain_hash(row.seq, row.previous_hash, row.uid, row.record) != row.hash) {
                // Recomputes the hash from the columns as read back, which works only because
                // append() hashed the storable() form of the record.
                check.first_broken = row.seq;
                check.why = ChainBreak::altered;
            }
            if (check.first_broken)
                break;
            // Moves on only after a row has passed every test; `after` has moved already, as it
            // just marks where the next batch starts.
            previous = row.hash;
            expected = row.seq + 1;
        }
        rows.value->finish();
        // A short batch is the last one. With 1200 records the batches are 500, 500 and 200; with
        // exactly 1000, a third and empty batch ends the walk.
        more = read == VERIFY_BATCH;
    }
    // Counted separately because the walk may have stopped early; the total includes the records
    // after a break.
    auto count = select(database, dialect_, "SELECT count(*) FROM record");
    if (!count.ok())
        return failed(*count.error);
    count.value->next();
    check.records = count.value->value(0).toLongLong();
    count.value->finish();
    roll_back(database); // nothing was written: the snapshot just ends
    // The head is judged only when the records themselves form an unbroken chain. `last` is then
    // the highest number present, or 0 for an empty store.
    if (!check.first_broken) {
        const std::int64_t last = expected - 1;
        if (head_seq > last) {
            // With the head at 12 and the last record at 9, the first number gone is 10.
            check.first_broken = last + 1;
            check.why = ChainBreak::cut_short;
            check.expected = last + 1;
        } else if (head_seq < last) {
            // With the head at 7 and the last record at 9, record 8 is the first one past the
            // head.
            check.first_broken = head_seq + 1;
            check.why = ChainBreak::past_head;
        } else if (head_hash != previous) {
            // The numbers agree but the hashes do not, so the last record is named. This is where
            // a last record edited and hashed anew shows up, as no later record holds its former
            // hash.
            check.first_broken = last;
            check.why = ChainBreak::head_moved;
        }
    }
    return Out::success(check);
}
