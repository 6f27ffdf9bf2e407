// The record of every save, on real databases: SQLite files in temporary folders, and a real
// PostgreSQL 15 server that the test starts in one (Debian's initdb and pg_ctl, on a free
// port of 127.0.0.1). The writers that run at once, are killed, or are refused are this same
// program started again as a helper (--helper), so each is a process of its own.

#include "record/chain.h"
#include "record/history.h"
#include "record/schema.h"
#include "record/stamp.h"

#include <QtTest>

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <set>
#include <string>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(SaveRecord)
Q_DECLARE_METATYPE(HistoryFilter)
Q_DECLARE_METATYPE(ChainBreak)

namespace {

const QString PG_BIN = "/usr/lib/postgresql/15/bin";
constexpr std::int64_t BASE_MS = 1709251200000; // 2024-03-01T00:00:00Z

bool running_as_root() {
    return geteuid() == 0;
}

// A record with every field set, varied by `i`.
SaveRecord sample(int i, const std::string &tag = "bay-1") {
    SaveRecord r;
    r.utc_ms = BASE_MS + i * 60000LL;
    r.utc_offset_s = -10800;
    r.program = "korvel-configurator";
    r.version = "1.0.0";
    r.host = "bench-7";
    r.user = "operador";
    r.technician = "Joao Silva";
    r.tag = tag;
    r.port = "/dev/ttyUSB0";
    r.baud = 19200;
    r.device_id = 1 + i % 4;
    r.found = FoundSetting{{3, std::string("TC K"), 0, 600}, 25.37};
    r.asked = {0, std::string("Pt100"), -50, 150.5};
    r.left = SensorSetting{0, std::string("Pt100"), -50, 150.5};
    r.verdict = Verdict::verified;
    return r;
}

QString text_of(const SaveRecord &r) {
    return QString::fromStdString(canonical_content("", r));
}

QString fault_text(const std::optional<HistoryError> &e) {
    return e ? QString::fromStdString(describe(*e)) : QString("(no error)");
}

std::unique_ptr<History> open_or_fail(const QString &url, const HistoryOptions &options = {}) {
    auto opened = History::open(url.toStdString(), options);
    if (!opened.ok()) {
        qWarning("cannot open %s: %s", qPrintable(url), describe(*opened.error).c_str());
        return nullptr;
    }
    return std::move(*opened.value);
}

// A connection of the test's own to a history's database, for what no program of ours does:
// editing and deleting rows, reading the schema.
class RawDatabase {
  public:
    RawDatabase(const QString &driver, const std::function<void(QSqlDatabase &)> &setup)
        : name_(QString("raw-%1").arg(++count_)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name_);
        setup(db);
        opened_ = db.open();
        if (!opened_)
            qWarning("raw open: %s", qPrintable(db.lastError().text()));
    }
    explicit RawDatabase(const QString &path)
        : RawDatabase("QSQLITE", [&](QSqlDatabase &db) { db.setDatabaseName(path); }) {}
    RawDatabase(const RawDatabase &) = delete;
    RawDatabase &operator=(const RawDatabase &) = delete;
    ~RawDatabase() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    bool opened() const { return opened_; }
    bool exec(const QString &sql, const QVariantList &values = {}) {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        // PostgreSQL prepares no CREATE DATABASE.
        if (values.isEmpty() ? !q.exec(sql) : [&] {
                q.prepare(sql);
                for (const QVariant &v : values)
                    q.addBindValue(v);
                return !q.exec();
            }()) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
        return true;
    }
    QVariantList column(const QString &sql, const QVariantList &values = {}) {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        QVariantList out;
        if (!q.exec()) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return out;
        }
        while (q.next())
            out << q.value(0);
        return out;
    }
    QVariant one(const QString &sql, const QVariantList &values = {}) {
        const QVariantList c = column(sql, values);
        return c.isEmpty() ? QVariant() : c.first();
    }
    // EXPLAIN QUERY PLAN's details, one line a step.
    QStringList plan(const ListQuery &query) {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        q.prepare("EXPLAIN QUERY PLAN " + query.sql);
        for (const QVariant &v : query.values)
            q.addBindValue(v);
        QStringList out;
        if (!q.exec())
            return {"failed: " + q.lastError().text()};
        while (q.next())
            out << q.value(3).toString();
        return out;
    }

  private:
    static inline int count_ = 0;
    QString name_;
    bool opened_ = false;
};

// A helper process (this program with --helper), read line by line.
class Child {
  public:
    explicit Child(const QStringList &args, const QString &as_user = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList own = QStringList{"--helper"} + args;
        if (as_user.isEmpty()) {
            process_.start(QCoreApplication::applicationFilePath(), own);
        } else {
            const passwd *user = getpwnam(as_user.toLocal8Bit().constData());
            process_.start("setpriv",
                           QStringList{QString("--reuid=%1").arg(user ? user->pw_uid : 65534),
                                       QString("--regid=%1").arg(user ? user->pw_gid : 65534),
                                       "--clear-groups", "--",
                                       QCoreApplication::applicationFilePath()} +
                               own);
        }
    }
    ~Child() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool started() { return process_.waitForStarted(10000); }
    void pump() {
        partial_ += process_.readAllStandardOutput();
        for (int at = partial_.indexOf('\n'); at >= 0; at = partial_.indexOf('\n')) {
            lines_ << QString::fromUtf8(partial_.left(at));
            partial_.remove(0, at + 1);
        }
    }
    // Waits (up to `ms`) until `enough` holds of the lines read so far, or the child ends.
    bool wait_for(const std::function<bool()> &enough, int ms = 30000) {
        QElapsedTimer timer;
        timer.start();
        pump();
        while (!enough()) {
            if (process_.state() == QProcess::NotRunning || timer.elapsed() > ms) {
                pump();
                return enough();
            }
            process_.waitForReadyRead(100);
            pump();
        }
        return true;
    }
    bool finish(int ms = 60000) {
        const bool ended = process_.waitForFinished(ms);
        pump();
        return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    void say(const QByteArray &line) {
        process_.write(line + "\n");
        process_.waitForBytesWritten(5000);
    }
    void kill() {
        process_.kill();
        process_.waitForFinished(10000);
        pump();
    }
    int count(const QString &first_word) const {
        int n = 0;
        for (const QString &l : lines_)
            n += l.section(' ', 0, 0) == first_word;
        return n;
    }
    const QStringList &lines() const { return lines_; }
    QString all() const { return lines_.join('\n'); }

  private:
    QProcess process_;
    QByteArray partial_;
    QStringList lines_;
};

// A PostgreSQL 15 server of the test's own: its data, its socket and its log in a temporary
// folder, listening on a free port of 127.0.0.1. Run as the postgres user when the test runs
// as root (the server refuses root).
class PostgresServer {
  public:
    PostgresServer() {
        if (!QFileInfo::exists(PG_BIN + "/initdb") || !QFileInfo::exists(PG_BIN + "/pg_ctl")) {
            problem_ = "PostgreSQL 15 is not installed (" + PG_BIN +
                       "/initdb, pg_ctl): Debian's postgresql-15, which scripts/test installs";
            return;
        }
        if (!QSqlDatabase::isDriverAvailable("QPSQL")) {
            problem_ = "Qt's PostgreSQL driver (QPSQL) is not installed: Debian's "
                       "libqt5sql5-psql, which scripts/test installs";
            return;
        }
        if (!dir_.isValid()) {
            problem_ = "no temporary folder";
            return;
        }
        data_ = dir_.filePath("data");
        run_ = dir_.filePath("run");
        QDir().mkpath(data_);
        QDir().mkpath(run_);
        if (running_as_root()) {
            const passwd *pg = getpwnam("postgres");
            if (!pg) {
                problem_ = "no postgres system user, which the server runs as under root";
                return;
            }
            ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
            for (const QString &d : {data_, run_})
                if (::chown(QFile::encodeName(d).constData(), pg->pw_uid, pg->pw_gid) != 0) {
                    problem_ = "cannot give " + d + " to postgres";
                    return;
                }
        }
        port_ = free_port();
        if (!tool("initdb", {"-D", data_, "-U", "korvel", "--auth=trust", "-E", "UTF8",
                             "--locale=C", "--no-sync", "--no-instructions"}))
            return;
        if (!start())
            return;
        RawDatabase admin = raw("postgres");
        if (!admin.opened() || !admin.exec("CREATE DATABASE history"))
            problem_ = "cannot create the test's database";
    }
    ~PostgresServer() {
        if (running_)
            stop();
    }
    const QString &problem() const { return problem_; }
    QString url() const { return QString("postgresql://korvel@127.0.0.1:%1/history").arg(port_); }

    bool start() {
        running_ = tool("pg_ctl", {"-D", data_, "-l", run_ + "/log", "-w", "-t", "60", "-o",
                                   QString("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c "
                                           "fsync=off")
                                       .arg(port_)
                                       .arg(run_),
                                   "start"});
        return running_;
    }
    bool stop() {
        const bool stopped = tool("pg_ctl", {"-D", data_, "-m", "fast", "-w", "-t", "60", "stop"});
        running_ = !stopped;
        return stopped;
    }
    RawDatabase raw(const QString &database) const {
        return RawDatabase("QPSQL", [&](QSqlDatabase &db) {
            db.setHostName("127.0.0.1");
            db.setPort(port_);
            db.setUserName("korvel");
            db.setDatabaseName(database);
        });
    }

  private:
    static int free_port() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
        ::close(s);
        return ntohs(a.sin_port);
    }
    bool tool(const QString &name, const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(dir_.path());
        if (running_as_root())
            p.start("runuser", QStringList{"-u", "postgres", "--", PG_BIN + "/" + name} + args);
        else
            p.start(PG_BIN + "/" + name, args);
        const bool ok =
            p.waitForFinished(90000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            problem_ = name + " failed: " + QString::fromLocal8Bit(p.readAll());
        return ok;
    }

    QTemporaryDir dir_;
    QString data_, run_, problem_;
    int port_ = 0;
    bool running_ = false;
};

// --helper append URL COUNT TAG LOCAL PAUSE_AT PENDING_GATE
// Appends COUNT records, printing "PLACE SEQ UID" for each. After PAUSE_AT appends, and again
// once PENDING_GATE of them went to the local file, prints "gate" and waits for a line on its
// standard input (0: no such gate). LOCAL is the local file for a server ("-": the default).
int helper_append(const QStringList &a) {
    HistoryOptions options;
    if (a.value(3) != "-")
        options.local_path = a.value(3).toStdString();
    auto opened = History::open(a.value(0).toStdString(), options);
    if (!opened.ok()) {
        std::printf("error %s\n", describe(*opened.error).c_str());
        return 2;
    }
    History &history = **opened.value;
    const long long count = a.value(1).toLongLong();
    const int pause_at = a.value(4).toInt();
    const int pending_gate = a.value(5).toInt();
    int pending = 0;
    std::string line;
    for (long long i = 0; i < count; ++i) {
        if (pause_at > 0 && i == pause_at) {
            std::printf("gate\n");
            std::fflush(stdout);
            std::getline(std::cin, line);
        }
        const auto appended = history.append(sample(int(i), a.value(2).toStdString()));
        if (!appended.ok()) {
            std::printf("error %s\n", describe(*appended.error).c_str());
            return 2;
        }
        const char *place = appended.value->place == Place::server          ? "server"
                            : appended.value->place == Place::local_pending ? "pending"
                                                                            : "local";
        std::printf("%s %lld %s\n", place, static_cast<long long>(appended.value->seq),
                    appended.value->uid.c_str());
        std::fflush(stdout);
        if (appended.value->place == Place::local_pending && ++pending == pending_gate) {
            std::printf("gate\n");
            std::fflush(stdout);
            std::getline(std::cin, line);
        }
    }
    std::printf("done\n");
    return 0;
}

// --helper hold PATH: takes a SQLite file's write lock, says "held", and keeps it until a line
// comes on its standard input.
int helper_hold(const QStringList &a) {
    int result = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "hold");
        db.setDatabaseName(a.value(0));
        QSqlQuery q(db);
        if (!db.open() || !q.exec("BEGIN IMMEDIATE")) {
            std::printf("error %s\n", qPrintable(q.lastError().text()));
            result = 2;
        } else {
            std::printf("held\n");
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
            q.exec("ROLLBACK");
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("hold");
    return result;
}

// --helper try-append PATH: one append; prints "appended SEQ" or "error FAULT", then the
// number of records a listing gives.
int helper_try_append(const QStringList &a) {
    auto opened = History::open("sqlite:" + a.value(0).toStdString());
    if (!opened.ok()) {
        std::printf("open-error %s\n", fault_key(opened.error->fault));
        return 0;
    }
    const auto appended = (*opened.value)->append(sample(99));
    if (appended.ok())
        std::printf("appended %lld\n", static_cast<long long>(appended.value->seq));
    else
        std::printf("error %s %s\n", fault_key(appended.error->fault),
                    appended.error->detail.c_str());
    const auto listed = (*opened.value)
                            ->list({std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, 1000});
    std::printf("listed %d\n", listed.ok() ? int(listed.value->size()) : -1);
    return 0;
}

// --helper fill PATH: appends until the file's disk is full (at most 100000 records); prints
// "appended N", "error FAULT", then what verify() says of the chain.
int helper_fill(const QStringList &a) {
    auto opened = History::open("sqlite:" + a.value(0).toStdString());
    if (!opened.ok()) {
        std::printf("open-error %s\n", describe(*opened.error).c_str());
        return 0;
    }
    History &history = **opened.value;
    int appended = 0;
    std::optional<HistoryError> error;
    SaveRecord r = sample(0);
    r.failure = std::string(2000, 'x'); // fills the disk in fewer records
    while (appended < 100000) {
        const auto done = history.append(r);
        if (!done.ok()) {
            error = done.error;
            break;
        }
        ++appended;
    }
    std::printf("appended %d\n", appended);
    std::printf("error %s\n", error ? fault_key(error->fault) : "none");
    const auto check = history.verify();
    if (check.ok())
        std::printf("chain %s %lld\n", check.value->whole() ? "whole" : "broken",
                    static_cast<long long>(check.value->records));
    else
        std::printf("chain error %s\n", describe(*check.error).c_str());
    return 0;
}

int run_helper(const QStringList &args) {
    const QString what = args.value(0);
    const QStringList rest = args.mid(1);
    if (what == "append")
        return helper_append(rest);
    if (what == "hold")
        return helper_hold(rest);
    if (what == "try-append")
        return helper_try_append(rest);
    if (what == "fill")
        return helper_fill(rest);
    std::printf("unknown helper %s\n", qPrintable(what));
    return 3;
}

HistoryFilter all_records(int limit = 1000000) {
    HistoryFilter f;
    f.limit = limit;
    return f;
}

} // namespace

class TestRecord : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.filePath(name); }
    QString sqlite(const QString &name) const { return "sqlite:" + path(name); }

  private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // --- Where the history is ---

    void locations_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name"); // as pending records name it
        QTest::newRow("file") << "sqlite:/var/lib/k/h.sqlite" << true
                              << "sqlite:/var/lib/k/h.sqlite";
        QTest::newRow("relative file") << "sqlite:h.sqlite" << true << "sqlite:h.sqlite";
        QTest::newRow("server with port") << "postgresql://ana@db.plant:6543/audit" << true
                                          << "postgresql://ana@db.plant:6543/audit";
        QTest::newRow("server, default port")
            << "postgresql://ana@db.plant/audit" << true << "postgresql://ana@db.plant:5432/audit";
        QTest::newRow("postgres scheme")
            << "postgres://ana@10.1.2.3/audit" << true << "postgresql://ana@10.1.2.3:5432/audit";
        QTest::newRow("no file") << "sqlite:" << false << "";
        QTest::newRow("no scheme") << "/var/lib/k/h.sqlite" << false << "";
        QTest::newRow("other scheme") << "mysql://ana@db/audit" << false << "";
        QTest::newRow("no user") << "postgresql://db.plant/audit" << false << "";
        QTest::newRow("password") << "postgresql://ana:secret@db.plant/audit" << false << "";
        QTest::newRow("no database") << "postgresql://ana@db.plant" << false << "";
        QTest::newRow("two paths") << "postgresql://ana@db.plant/a/b" << false << "";
        QTest::newRow("bad port") << "postgresql://ana@db.plant:99999/audit" << false << "";
    }
    void locations() {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        const auto parsed = parse_location(url.toStdString());
        QCOMPARE(parsed.ok(), ok);
        if (ok)
            QCOMPARE(QString::fromStdString(parsed.value->name()), name);
        else
            QCOMPARE(parsed.error->fault, HistoryFault::bad_url);
        if (!ok) {
            const auto opened = History::open(url.toStdString());
            QVERIFY(!opened.ok());
            QCOMPARE(opened.error->fault, HistoryFault::bad_url);
        }
    }

    // Unnamed, the history is history.sqlite in the program's data folder, made with the
    // folder; KORVEL_HISTORY names another.
    void default_location() {
        // The data folder inside the test's own, so that nothing of the user's is touched.
        const QByteArray data_home = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("data-home")));
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY2(folder.startsWith(path("data-home")), qPrintable(folder));
        QVERIFY(!QFileInfo::exists(folder));
        qunsetenv("KORVEL_HISTORY");
        const QString file = QDir(folder).filePath("history.sqlite");
        QCOMPARE(QString::fromStdString(default_history_url()), "sqlite:" + file);
        {
            auto history = open_or_fail(QString::fromStdString(default_history_url()));
            QVERIFY(history);
            QVERIFY(history->append(sample(1)).ok());
        }
        QVERIFY(QFileInfo(file).isFile());

        const QString named = path("named/elsewhere.sqlite");
        qputenv("KORVEL_HISTORY", ("sqlite:" + named).toUtf8());
        QCOMPARE(QString::fromStdString(default_history_url()), "sqlite:" + named);
        {
            auto opened = History::open();
            QVERIFY(opened.ok());
            QVERIFY((*opened.value)->append(sample(2)).ok());
        }
        qunsetenv("KORVEL_HISTORY");
        QVERIFY(QFileInfo(named).isFile());
        if (data_home.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", data_home);
    }

    // What the program knows of the moment and the place.
    void stamped_record_fills_the_context() {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const SaveRecord r = stamped_record();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(r.utc_ms >= before && r.utc_ms <= after);
        QCOMPARE(r.utc_offset_s, QDateTime::fromMSecsSinceEpoch(r.utc_ms).offsetFromUtc());
        QCOMPARE(r.program, program_name());
        QCOMPARE(QString::fromStdString(program_name()), QString(APP_NAME)); // the window's
        QCOMPARE(QString::fromStdString(r.version), QString(APP_VERSION));
        QCOMPARE(QString::fromStdString(r.host), QSysInfo::machineHostName());
        const passwd *me = getpwuid(geteuid());
        QVERIFY(me);
        QCOMPARE(r.user, std::string(me->pw_name));
    }

    // --- Appending and reading back ---

    void a_record_reads_back_as_written_data() {
        QTest::addColumn<SaveRecord>("record");
        QTest::newRow("verified") << sample(1);
        SaveRecord mismatch = sample(2);
        mismatch.verdict = Verdict::mismatch;
        mismatch.left = SensorSetting{0, std::string("Pt100"), -49.9, 150.5};
        mismatch.differences = {{"min", -50, -49.9}, {"type", 0, 3}};
        QTest::newRow("mismatch") << mismatch;
        SaveRecord failed = sample(3);
        failed.found.reset();
        failed.left.reset();
        failed.baud.reset();
        failed.port = "tcp://192.0.2.10:502";
        failed.verdict = Verdict::failed;
        failed.failure = "Sem resposta do transmissor; tempo esgotado\nlinha 2: \"x\" = 1;";
        failed.technician = "";
        failed.tag = "";
        QTest::newRow("failed, nothing read") << failed;
        SaveRecord unnamed = sample(4);
        unnamed.found = FoundSetting{{65535, std::nullopt, 0.1, 0.30000000000000004}, std::nullopt};
        unnamed.asked = {0, std::nullopt, 1e-300, -1.7976931348623157e308};
        unnamed.left = SensorSetting{0, std::nullopt, 123456789.12345679, 5e-324};
        QTest::newRow("no type names, no temperature, extreme numbers") << unnamed;
        SaveRecord texts = sample(5);
        texts.technician = "Ana Conceição Müller 温度";
        texts.tag = "lote 7; sala \"B\"\n2";
        texts.utc_offset_s = 19800;
        QTest::newRow("any text") << texts;
    }
    void a_record_reads_back_as_written() {
        QFETCH(SaveRecord, record);
        const QString file = path(QString("read_back_%1.sqlite").arg(QTest::currentDataTag()));
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        const auto first = history->append(sample(0));
        QVERIFY2(first.ok(), qPrintable(fault_text(first.error)));
        const auto appended = history->append(record);
        QVERIFY2(appended.ok(), qPrintable(fault_text(appended.error)));
        QCOMPARE(appended.value->place, Place::local);
        QCOMPARE(appended.value->seq, std::int64_t(2));
        const auto listed = history->list();
        QVERIFY(listed.ok());
        QCOMPARE(int(listed.value->size()), 2);
        const StoredRecord &back = listed.value->front();
        QCOMPARE(text_of(back.record), text_of(record));
        QVERIFY(back.record == record);
        QCOMPARE(back.uid, appended.value->uid);
        QCOMPARE(back.seq, std::int64_t(2));
        // The chain rule, from its own definition.
        const StoredRecord &one = listed.value->back();
        QCOMPARE(one.previous_hash, genesis_hash());
        QCOMPARE(one.hash, chain_hash(1, genesis_hash(), one.uid, one.record));
        QCOMPARE(back.previous_hash, one.hash);
        QCOMPARE(back.hash, chain_hash(2, one.hash, back.uid, back.record));
        QVERIFY(!back.pending_for);
        const auto check = history->verify();
        QVERIFY(check.ok());
        QVERIFY2(check.value->whole(), describe(*check.value).c_str());
        QCOMPARE(check.value->records, std::int64_t(2));
    }

    // A record the history could not give back as it was is refused, and nothing is written.
    void an_unfit_record_is_refused_data() {
        QTest::addColumn<SaveRecord>("record");
        SaveRecord nan = sample(1);
        nan.asked.min = std::nan("");
        QTest::newRow("not a number") << nan;
        SaveRecord inf = sample(1);
        inf.found->temperature = HUGE_VAL;
        QTest::newRow("infinite temperature") << inf;
        SaveRecord nul = sample(1);
        nul.technician = std::string("Ana\0Bia", 7);
        QTest::newRow("NUL in a text") << nul;
    }
    void an_unfit_record_is_refused() {
        QFETCH(SaveRecord, record);
        auto history =
            open_or_fail(sqlite(QString("unfit_%1.sqlite").arg(QTest::currentDataTag())));
        QVERIFY(history);
        const auto appended = history->append(record);
        QVERIFY(!appended.ok());
        QCOMPARE(appended.error->fault, HistoryFault::bad_record);
        QCOMPARE(int(history->list().value->size()), 0);
    }

    // Newest first, each filter against the same predicate worked out here.
    void filters_data() {
        QTest::addColumn<HistoryFilter>("filter");
        auto with = [](auto set) {
            HistoryFilter f;
            set(f);
            return f;
        };
        QTest::newRow("all") << HistoryFilter{};
        QTest::newRow("limit") << with([](HistoryFilter &f) { f.limit = 5; });
        QTest::newRow("none") << with([](HistoryFilter &f) { f.limit = 0; });
        QTest::newRow("tag") << with([](HistoryFilter &f) { f.tag = "bay-1"; });
        QTest::newRow("empty tag") << with([](HistoryFilter &f) { f.tag = ""; });
        QTest::newRow("unknown tag") << with([](HistoryFilter &f) { f.tag = "bay-9"; });
        QTest::newRow("device") << with([](HistoryFilter &f) { f.device_id = 3; });
        QTest::newRow("port") << with([](HistoryFilter &f) { f.port = "tcp://192.0.2.10:502"; });
        QTest::newRow("since") << with([](HistoryFilter &f) { f.since_utc_ms = BASE_MS + 600000; });
        QTest::newRow("until") << with([](HistoryFilter &f) { f.until_utc_ms = BASE_MS + 600000; });
        QTest::newRow("between") << with([](HistoryFilter &f) {
            f.since_utc_ms = BASE_MS + 300000;
            f.until_utc_ms = BASE_MS + 1200000;
        });
        QTest::newRow("mismatch") << with([](HistoryFilter &f) { f.verdict = Verdict::mismatch; });
        QTest::newRow("failed") << with([](HistoryFilter &f) { f.verdict = Verdict::failed; });
        QTest::newRow("everything at once") << with([](HistoryFilter &f) {
            f.tag = "bay-2";
            f.device_id = 2;
            f.verdict = Verdict::verified;
            f.since_utc_ms = BASE_MS;
            f.limit = 3;
        });
    }
    void filters() {
        QFETCH(HistoryFilter, filter);
        const QString file = path("filters.sqlite");
        std::vector<SaveRecord> made;
        for (int i = 0; i < 30; ++i) {
            SaveRecord r = sample(i, i % 3 == 0 ? "" : i % 3 == 1 ? "bay-1" : "bay-2");
            r.port = i % 2 ? "/dev/ttyUSB0" : "tcp://192.0.2.10:502";
            r.verdict = i % 5 == 0   ? Verdict::failed
                        : i % 5 == 1 ? Verdict::mismatch
                                     : Verdict::verified;
            made.push_back(r);
        }
        if (!QFileInfo::exists(file)) {
            auto history = open_or_fail("sqlite:" + file);
            QVERIFY(history);
            for (const SaveRecord &r : made)
                QVERIFY(history->append(r).ok());
        }
        std::vector<std::int64_t> expected;
        for (int i = int(made.size()) - 1; i >= 0 && int(expected.size()) < filter.limit; --i) {
            const SaveRecord &r = made[i];
            if ((filter.tag && r.tag != *filter.tag) ||
                (filter.device_id && r.device_id != *filter.device_id) ||
                (filter.port && r.port != *filter.port) ||
                (filter.since_utc_ms && r.utc_ms < *filter.since_utc_ms) ||
                (filter.until_utc_ms && r.utc_ms >= *filter.until_utc_ms) ||
                (filter.verdict && r.verdict != *filter.verdict))
                continue;
            expected.push_back(i + 1);
        }
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        const auto listed = history->list(filter);
        QVERIFY(listed.ok());
        std::vector<std::int64_t> seqs;
        for (const StoredRecord &r : *listed.value) {
            seqs.push_back(r.seq);
            QVERIFY(r.record == made[r.seq - 1]);
        }
        QCOMPARE(seqs, expected);
    }

    // --- The chain ---

    // A record edited or removed with raw SQL is named by verify(); the rows before it follow.
    void tampering_is_found_data() {
        QTest::addColumn<QStringList>("statements"); // %1: the hash of record 5 re-made
        QTest::addColumn<qint64>("first_broken");    // -1: none
        QTest::addColumn<ChainBreak>("why");
        QTest::newRow("untouched") << QStringList{} << qint64(-1) << ChainBreak::altered;
        QTest::newRow("a field edited")
            << QStringList{"UPDATE record SET asked_max = 100 WHERE seq = 5"} << qint64(5)
            << ChainBreak::altered;
        QTest::newRow("a text edited")
            << QStringList{"UPDATE record SET technician = 'Outro' WHERE seq = 3"} << qint64(3)
            << ChainBreak::altered;
        QTest::newRow("a difference edited")
            << QStringList{"UPDATE record SET differences = '[{\"field\":\"min\",\"held\":1,"
                           "\"wrote\":0}]' WHERE seq = 7"}
            << qint64(7) << ChainBreak::altered;
        QTest::newRow("an absent value given")
            << QStringList{"UPDATE record SET baud = 9600 WHERE seq = 8"} << qint64(8)
            << ChainBreak::altered;
        QTest::newRow("the time moved")
            << QStringList{"UPDATE record SET utc_ms = utc_ms + 1 WHERE seq = 1"} << qint64(1)
            << ChainBreak::altered;
        QTest::newRow("a middle record deleted")
            << QStringList{"DELETE FROM record WHERE seq = 5"} << qint64(6) << ChainBreak::missing;
        QTest::newRow("two middle records deleted")
            << QStringList{"DELETE FROM record WHERE seq IN (5, 6)"} << qint64(7)
            << ChainBreak::missing;
        QTest::newRow("the first record deleted")
            << QStringList{"DELETE FROM record WHERE seq = 1"} << qint64(2) << ChainBreak::missing;
        QTest::newRow("the last record deleted") << QStringList{"DELETE FROM record WHERE seq = 10"}
                                                 << qint64(10) << ChainBreak::cut_short;
        QTest::newRow("edited with its hash re-made")
            << QStringList{"UPDATE record SET tag = 'x', hash = '%1' WHERE seq = 5"} << qint64(6)
            << ChainBreak::unlinked;
        QTest::newRow("a record put before the first")
            << QStringList{"INSERT INTO record SELECT 0, 'u0', previous_hash, hash, utc_ms, "
                           "utc_offset_s, program, program_version, host, os_user, technician, "
                           "tag, port, baud, device_id, found_type_code, found_type_name, "
                           "found_min, found_max, found_temperature, asked_type_code, "
                           "asked_type_name, asked_min, asked_max, left_type_code, "
                           "left_type_name, left_min, left_max, verdict, differences, failure "
                           "FROM record WHERE seq = 1"}
            << qint64(0) << ChainBreak::unlinked;
        QTest::newRow("renumbered to close the gap")
            << QStringList{"DELETE FROM record WHERE seq = 10",
                           "UPDATE chain_head SET seq = 9, hash = (SELECT hash FROM record WHERE "
                           "seq = 9)",
                           "DELETE FROM record WHERE seq = 5",
                           "UPDATE record SET seq = 5 WHERE seq = 6"}
            << qint64(5) << ChainBreak::unlinked;
    }
    void tampering_is_found() {
        QFETCH(QStringList, statements);
        QFETCH(qint64, first_broken);
        QFETCH(ChainBreak, why);
        const QString file = path(QString("tamper_%1.sqlite").arg(QTest::currentDataTag()));
        {
            auto history = open_or_fail("sqlite:" + file);
            QVERIFY(history);
            for (int i = 0; i < 10; ++i) {
                SaveRecord r = sample(i);
                if (i == 6) {
                    r.verdict = Verdict::mismatch;
                    r.differences = {{"min", -50, -49}};
                }
                if (i == 7)
                    r.baud.reset();
                QVERIFY(history->append(r).ok());
            }
            // What an editor who knows the rule would write for record 5 with its new tag.
            const auto five = history->list().value->at(5);
            QCOMPARE(five.seq, std::int64_t(5));
            SaveRecord edited = five.record;
            edited.tag = "x";
            const QString rehashed =
                QString::fromStdString(chain_hash(5, five.previous_hash, five.uid, edited));
            RawDatabase raw(file);
            QVERIFY(raw.opened());
            for (const QString &s : statements)
                QVERIFY(raw.exec(s.contains("%1") ? s.arg(rehashed) : s));
        }
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        const auto check = history->verify();
        QVERIFY(check.ok());
        if (first_broken < 0) {
            QVERIFY2(check.value->whole(), describe(*check.value).c_str());
            return;
        }
        QVERIFY2(!check.value->whole(), "the chain is said whole");
        QCOMPARE(qint64(*check.value->first_broken), first_broken);
        QCOMPARE(check.value->why, why);
        qInfo("%s", describe(*check.value).c_str());
    }

    // --- The schema and its migrations ---

    // An empty file (version 0) is brought to this program's version and used.
    void an_empty_file_is_migrated() {
        const QString file = path("empty.sqlite");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        QCOMPARE(history->schema_version(), current_schema_version());
        QVERIFY(history->append(sample(1)).ok());
        RawDatabase raw(file);
        QCOMPARE(raw.one("SELECT version FROM schema_version").toInt(), current_schema_version());
        QCOMPARE(raw.one("PRAGMA journal_mode").toString(), QString("wal"));
    }

    // The runner takes an older file through each later step, keeping its records; a step that
    // fails leaves the file at the step before it, with nothing of the failed step.
    void the_runner_takes_an_older_file_forward() {
        const QString file = path("older.sqlite");
        {
            auto history = open_or_fail("sqlite:" + file);
            QVERIFY(history);
            for (int i = 0; i < 3; ++i)
                QVERIFY(history->append(sample(i)).ok());
        }
        std::vector<Migration> steps = history_migrations(Dialect::sqlite);
        steps.push_back(
            {2, {"ALTER TABLE record ADD COLUMN note TEXT", "CREATE TABLE note_kind (name TEXT)"}});
        steps.push_back({3, {"CREATE TABLE half_done (x INTEGER)", "THIS IS NOT SQL"}});
        const QString name = "runner";
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(file);
            QVERIFY(db.open());
            const auto ran = migrate(db, Dialect::sqlite, steps);
            QVERIFY(!ran.ok());
            QVERIFY2(QString::fromStdString(ran.error->detail).contains("version 3"),
                     ran.error->detail.c_str());
            const auto at = schema_version(db, Dialect::sqlite);
            QVERIFY(at.ok());
            QCOMPARE(*at.value, 2);
            QSqlQuery q(db);
            QVERIFY(q.exec("SELECT count(*) FROM sqlite_master WHERE name = 'half_done'"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 0);
            QVERIFY(q.exec("SELECT count(note) FROM record"));
            q.finish();
            // Run again, the done steps are not run twice.
            steps.pop_back();
            const auto again = migrate(db, Dialect::sqlite, steps);
            QVERIFY2(again.ok(), again.ok() ? "" : describe(*again.error).c_str());
            QCOMPARE(*again.value, 2);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        // This program knows version 1: the file is read, never written.
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        QCOMPARE(history->schema_version(), 2);
        QCOMPARE(int(history->list().value->size()), 3);
        const auto appended = history->append(sample(9));
        QVERIFY(!appended.ok());
        QCOMPARE(appended.error->fault, HistoryFault::newer_schema);
        QCOMPARE(int(history->list().value->size()), 3);
    }

    // A file written by a newer program refuses every write, plainly, and is left as it was.
    void a_newer_file_is_never_written() {
        const QString file = path("newer.sqlite");
        {
            auto history = open_or_fail("sqlite:" + file);
            QVERIFY(history);
            QVERIFY(history->append(sample(1)).ok());
            RawDatabase raw(file);
            QVERIFY(raw.exec("UPDATE schema_version SET version = 99"));
        }
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        QCOMPARE(history->schema_version(), 99);
        const auto appended = history->append(sample(2));
        QVERIFY(!appended.ok());
        QCOMPARE(appended.error->fault, HistoryFault::newer_schema);
        const QString detail = QString::fromStdString(appended.error->detail);
        QVERIFY2(detail.contains("99") &&
                     detail.contains(QString::number(current_schema_version())),
                 qPrintable(detail));
        RawDatabase raw(file);
        QCOMPARE(raw.one("SELECT count(*) FROM record").toInt(), 1);
        QCOMPARE(raw.one("SELECT version FROM schema_version").toInt(), 99);
    }

    // A file that is no history is refused, and left alone.
    void a_file_that_is_no_history_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("table"); // made in a real SQLite file when set
        QTest::newRow("text") << QByteArray(8192, 'k') << QString();
        QTest::newRow("another program's database") << QByteArray() << QString("customers");
    }
    void a_file_that_is_no_history() {
        QFETCH(QByteArray, content);
        QFETCH(QString, table);
        const QString file =
            path(QString("other_%1.sqlite")
                     .arg(QString(QTest::currentDataTag()).replace(QChar(0x20), QChar(0x5f))));
        if (table.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        } else {
            RawDatabase raw(file);
            QVERIFY(raw.exec("CREATE TABLE " + table + " (name TEXT)"));
        }
        const QByteArray before = [&] {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        const auto opened = History::open(("sqlite:" + file).toStdString());
        QVERIFY(!opened.ok());
        QCOMPARE(opened.error->fault, HistoryFault::not_history);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // --- Writes that cannot be made ---

    // A file the user may not write: the append says read-only, the records stay readable and
    // whole. Under root, whom no file refuses, the append is made by nobody.
    void a_read_only_file() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The folder stays open to all, so that SQLite may make its shared-memory file beside it.
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
        const QString file = folder.filePath("history.sqlite");
        {
            auto history = open_or_fail("sqlite:" + file);
            QVERIFY(history);
            for (int i = 0; i < 3; ++i)
                QVERIFY(history->append(sample(i)).ok());
        }
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0444) == 0);
        Child child({"try-append", file}, running_as_root() ? "nobody" : QString());
        QVERIFY(child.started());
        QVERIFY(child.finish());
        QVERIFY2(child.lines().value(0).startsWith("error read_only"), qPrintable(child.all()));
        QCOMPARE(child.lines().value(1), QString("listed 3"));
        ::chmod(QFile::encodeName(file).constData(), 0644);
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        const auto check = history->verify();
        QVERIFY(check.ok() && check.value->whole());
        QCOMPARE(check.value->records, std::int64_t(3));
    }

    // Another process holds the file's write lock past the wait: the append says locked, and
    // goes through once the lock is let go.
    void a_locked_file() {
        const QString file = path("locked.sqlite");
        HistoryOptions options;
        options.busy_timeout_ms = 300;
        auto history = open_or_fail("sqlite:" + file, options);
        QVERIFY(history);
        QVERIFY(history->append(sample(1)).ok());
        Child holder({"hold", file});
        QVERIFY(holder.started());
        QVERIFY2(holder.wait_for([&] { return holder.count("held") == 1; }),
                 qPrintable(holder.all()));
        const auto refused = history->append(sample(2));
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error->fault, HistoryFault::locked);
        holder.say("go");
        QVERIFY(holder.finish());
        const auto appended = history->append(sample(3));
        QVERIFY2(appended.ok(), qPrintable(fault_text(appended.error)));
        QCOMPARE(appended.value->seq, std::int64_t(2));
        const auto check = history->verify();
        QVERIFY(check.ok() && check.value->whole());
    }

    // A full disk: the append that finds no room says so, and every record before it stays
    // whole. The disk is a small tmpfs in a mount namespace of the helper's own.
    void a_full_disk() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString file = folder.filePath("history.sqlite");
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString script =
            QString("mount -t tmpfs -o size=256k tmpfs '%1' && exec '%2' --helper fill '%3'")
                .arg(folder.path(), QCoreApplication::applicationFilePath(), file);
        p.start("unshare", QStringList{running_as_root() ? "-m" : "-rm", "sh", "-c", script});
        QVERIFY(p.waitForFinished(60000));
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
        if (p.exitCode() != 0 && !lines.value(0).startsWith("appended"))
            QSKIP("no private mount namespace here for a small disk");
        QVERIFY2(lines.value(0).startsWith("appended "), qPrintable(lines.join('\n')));
        const int appended = lines.value(0).section(' ', 1).toInt();
        QVERIFY2(appended > 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.value(1), QString("error disk_full"));
        QCOMPARE(lines.value(2), QString("chain whole %1").arg(appended));
    }

    // A writer killed at any moment of its appends leaves the history whole, with every record
    // it had said written.
    void a_killed_writer_leaves_the_history_whole() {
        const QString file = path("killed.sqlite");
        qint64 said_written = 0;
        for (int round = 0; round < 25; ++round) {
            Child writer({"append", "sqlite:" + file, "1000000", "killed", "-", "0", "0"});
            QVERIFY(writer.started());
            const int lines = 1 + QRandomGenerator::global()->bounded(20);
            QVERIFY2(writer.wait_for([&] { return writer.count("local") >= lines; }),
                     qPrintable(writer.all()));
            writer.kill();
            for (const QString &l : writer.lines())
                if (l.startsWith("local "))
                    said_written = std::max(said_written, l.section(' ', 1, 1).toLongLong());
        }
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        const auto check = history->verify();
        QVERIFY(check.ok());
        QVERIFY2(check.value->whole(), describe(*check.value).c_str());
        QVERIFY2(check.value->records >= said_written,
                 qPrintable(QString("%1 records, %2 said written")
                                .arg(check.value->records)
                                .arg(said_written)));
        QVERIFY(history->append(sample(1)).ok());
    }

    // Two processes appending at once: every record is there once, and the chain is whole.
    void two_writers_at_once() {
        const QString file = path("two.sqlite");
        constexpr int each = 250;
        Child a({"append", "sqlite:" + file, QString::number(each), "A", "-", "0", "0"});
        Child b({"append", "sqlite:" + file, QString::number(each), "B", "-", "0", "0"});
        QVERIFY(a.started() && b.started());
        QVERIFY2(a.finish(), qPrintable(a.all()));
        QVERIFY2(b.finish(), qPrintable(b.all()));
        QCOMPARE(a.count("local"), each);
        QCOMPARE(b.count("local"), each);
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        const auto check = history->verify();
        QVERIFY(check.ok());
        QVERIFY2(check.value->whole(), describe(*check.value).c_str());
        QCOMPARE(check.value->records, std::int64_t(2 * each));
        for (const char *tag : {"A", "B"}) {
            HistoryFilter f = all_records();
            f.tag = tag;
            QCOMPARE(int(history->list(f).value->size()), each);
        }
    }

    // Processes that make one new file at once: each finds a history (never "tables but no
    // version", as one did that looked between another's commit of its tables), and every
    // record is there.
    void processes_making_one_new_file_at_once() {
        constexpr int writers = 6;
        constexpr int each = 3;
        for (int round = 0; round < 12; ++round) {
            const QString file = path(QString("new_at_once_%1.sqlite").arg(round));
            std::vector<std::unique_ptr<Child>> children;
            for (int i = 0; i < writers; ++i)
                children.push_back(std::make_unique<Child>(QStringList{
                    "append", "sqlite:" + file, QString::number(each), "new", "-", "0", "0"}));
            for (auto &c : children) {
                QVERIFY(c->started());
                QVERIFY2(c->finish(), qPrintable(c->all()));
            }
            auto history = open_or_fail("sqlite:" + file);
            QVERIFY(history);
            const auto check = history->verify();
            QVERIFY(check.ok());
            QVERIFY2(check.value->whole(), describe(*check.value).c_str());
            QCOMPARE(check.value->records, std::int64_t(writers * each));
        }
    }

    // A history of 100,000 records gives its newest 100 by walking the key backwards, so the
    // listing does not grow with the history: no sort over a whole table, with or without a
    // filter. (The time it took is printed; it is not judged here.)
    void the_newest_of_100000() {
        const QString folder = QFileInfo("/dev/shm").isWritable() ? "/dev/shm" : QDir::tempPath();
        QTemporaryDir fast(folder + "/korvel-history-XXXXXX");
        QVERIFY(fast.isValid());
        const QString file = fast.filePath("big.sqlite");
        constexpr int total = 100000;
        constexpr int made = 100;
        auto history = open_or_fail("sqlite:" + file);
        QVERIFY(history);
        for (int i = 0; i < made; ++i)
            QVERIFY(history->append(sample(i)).ok());
        {
            // The rest are copies of those, made in SQL in one transaction: appending 100,000
            // one by one takes minutes under the sanitizers. Their chain is not whole (their
            // hashes are the originals'); only the listing is looked at here. Every 1000th is
            // tagged "rare", the first of them record 1.
            RawDatabase raw(file);
            QVERIFY(raw.opened());
            QVERIFY(raw.exec("BEGIN"));
            QVERIFY(raw.exec("CREATE TEMP TABLE copy AS SELECT * FROM record"));
            for (int n = made; n < total; n += made) {
                QVERIFY(raw.exec(QString("UPDATE copy SET seq = seq + %1, uid = substr(uid, 1, "
                                         "36) || '-' || (seq + %1)")
                                     .arg(made)));
                QVERIFY(raw.exec("INSERT INTO record SELECT * FROM copy"));
            }
            QVERIFY(raw.exec("UPDATE record SET tag = 'rare' WHERE seq % 1000 = 1"));
            QVERIFY(raw.exec("UPDATE chain_head SET seq = (SELECT max(seq) FROM record), hash = "
                             "(SELECT hash FROM record ORDER BY seq DESC LIMIT 1)"));
            QVERIFY(raw.exec("COMMIT"));
            QCOMPARE(raw.one("SELECT count(*) FROM record").toInt(), total);
        }
        const auto appended = history->append(sample(total));
        QVERIFY2(appended.ok(), qPrintable(fault_text(appended.error)));
        QCOMPARE(appended.value->seq, std::int64_t(total + 1));
        QElapsedTimer timer;
        timer.start();
        const auto listed = history->list();
        const qint64 list_ms = timer.elapsed();
        QVERIFY(listed.ok());
        QCOMPARE(int(listed.value->size()), 100);
        QCOMPARE(listed.value->front().seq, std::int64_t(total + 1));
        QCOMPARE(listed.value->back().seq, std::int64_t(total - 98));
        QVERIFY(listed.value->front().record == sample(total));
        timer.restart();
        HistoryFilter rare;
        rare.tag = "rare";
        const auto found = history->list(rare);
        const qint64 rare_ms = timer.elapsed();
        QVERIFY(found.ok());
        QCOMPARE(int(found.value->size()), 100);
        QCOMPARE(found.value->front().seq, std::int64_t(total - 999));
        QCOMPARE(found.value->back().seq, std::int64_t(1));
        qInfo("the newest 100 of %d: %lld ms; the newest 100 of a rare tag: %lld ms", total + 1,
              list_ms, rare_ms);

        RawDatabase raw(file);
        QVERIFY(raw.opened());
        auto filtered = [](auto set) {
            HistoryFilter f;
            set(f);
            return f;
        };
        for (const HistoryFilter &f :
             {HistoryFilter{}, rare, filtered([](HistoryFilter &x) { x.device_id = 2; }),
              filtered([](HistoryFilter &x) { x.port = "/dev/ttyUSB0"; }),
              filtered([](HistoryFilter &x) { x.verdict = Verdict::failed; })}) {
            const QStringList plan = raw.plan(list_query(f));
            QVERIFY2(!plan.isEmpty() && !plan.join(';').contains("TEMP B-TREE"),
                     qPrintable(plan.join("; ")));
        }
    }

    // --- The shared store ---

    // A real PostgreSQL: two processes write 500 records each while the server is stopped and
    // started again. What could not reach it waits in the local file and reaches it after; the
    // server holds every record once, in a whole chain, and so does the local file.
    void the_shared_store() {
        PostgresServer server;
        QVERIFY2(server.problem().isEmpty(), qPrintable(server.problem()));
        const QString url = server.url();
        const QString local = path("shared_local.sqlite");
        constexpr int each = 500;
        // Both pause at 150 appends, so the server is surely stopped while they still write;
        // once 20 of theirs wait in the local file, they pause until it is back.
        Child a({"append", url, QString::number(each), "A", local, "150", "20"});
        Child b({"append", url, QString::number(each), "B", local, "150", "20"});
        QVERIFY(a.started() && b.started());
        QVERIFY2(a.wait_for([&] { return a.count("server") >= 100; }), qPrintable(a.all()));
        QVERIFY2(b.wait_for([&] { return b.count("server") >= 100; }), qPrintable(b.all()));
        QVERIFY2(server.stop(), qPrintable(server.problem()));
        a.say("go");
        b.say("go");
        QVERIFY2(a.wait_for([&] { return a.count("gate") == 2; }), qPrintable(a.all()));
        QVERIFY2(b.wait_for([&] { return b.count("gate") == 2; }), qPrintable(b.all()));

        // This process too, while the server is down: its records reach the server when a
        // history is opened on it again.
        HistoryOptions options;
        options.local_path = local.toStdString();
        std::set<std::string> mine;
        {
            auto history = open_or_fail(url, options);
            QVERIFY(history);
            QVERIFY(history->server_error());
            QCOMPARE(history->server_error()->fault, HistoryFault::unreachable);
            for (int i = 0; i < 3; ++i) {
                const auto appended = history->append(sample(i, "parent"));
                QVERIFY2(appended.ok(), qPrintable(fault_text(appended.error)));
                QCOMPARE(appended.value->place, Place::local_pending);
                QVERIFY(appended.value->server_error);
                mine.insert(appended.value->uid);
            }
            QVERIFY(!history->list().ok());
        }

        QVERIFY2(server.start(), qPrintable(server.problem()));
        a.say("go");
        b.say("go");
        QVERIFY2(a.finish(), qPrintable(a.all()));
        QVERIFY2(b.finish(), qPrintable(b.all()));

        std::set<std::string> uids = mine;
        int waited = int(mine.size());
        for (const Child *c : {&a, &b}) {
            QCOMPARE(c->count("server") + c->count("pending"), each);
            QVERIFY2(c->count("pending") >= 20, qPrintable(c->all()));
            waited += c->count("pending");
            // After the server came back, the child's records went to it.
            QCOMPARE(c->lines().at(c->lines().size() - 2).section(' ', 0, 0), QString("server"));
            for (const QString &l : c->lines())
                if (l.startsWith("server ") || l.startsWith("pending "))
                    uids.insert(l.section(' ', 2, 2).toStdString());
        }
        QCOMPARE(int(uids.size()), 2 * each + 3);

        auto history = open_or_fail(url, options);
        QVERIFY(history);
        QVERIFY(!history->server_error());
        const auto left = history->pending();
        QVERIFY(left.ok());
        QCOMPARE(int(left.value->size()), 0);
        const auto listed = history->list(all_records());
        QVERIFY(listed.ok());
        std::set<std::string> on_server;
        for (const StoredRecord &r : *listed.value)
            on_server.insert(r.uid);
        QCOMPARE(int(listed.value->size()), 2 * each + 3);
        QVERIFY(on_server == uids);
        const auto check = history->verify();
        QVERIFY(check.ok());
        QVERIFY2(check.value->whole(), describe(*check.value).c_str());
        QCOMPARE(check.value->records, std::int64_t(2 * each + 3));

        auto spool = open_or_fail("sqlite:" + local);
        QVERIFY(spool);
        const auto spool_check = spool->verify();
        QVERIFY(spool_check.ok());
        QVERIFY2(spool_check.value->whole(), describe(*spool_check.value).c_str());
        QCOMPARE(spool_check.value->records, std::int64_t(waited));

        // Read back from the server as written, every kind of record.
        SaveRecord mismatch = sample(1, "round trip");
        mismatch.verdict = Verdict::mismatch;
        mismatch.differences = {{"max", 150.5, 150.4}};
        mismatch.found =
            FoundSetting{{65535, std::nullopt, 0.1, 0.30000000000000004}, std::nullopt};
        mismatch.technician = "Ana Conceição 温度";
        SaveRecord failed = sample(2, "round trip");
        failed.found.reset();
        failed.left.reset();
        failed.baud.reset();
        failed.verdict = Verdict::failed;
        failed.failure = "sem resposta\n\"tempo\"";
        failed.asked = {0, std::nullopt, 1e-300, -1.7976931348623157e308};
        for (const SaveRecord &r : {mismatch, failed}) {
            const auto appended = history->append(r);
            QVERIFY2(appended.ok(), qPrintable(fault_text(appended.error)));
            QCOMPARE(appended.value->place, Place::server);
        }
        HistoryFilter round_trip;
        round_trip.tag = "round trip";
        const auto back = history->list(round_trip);
        QVERIFY(back.ok());
        QCOMPARE(int(back.value->size()), 2);
        QCOMPARE(text_of(back.value->at(0).record), text_of(failed));
        QCOMPARE(text_of(back.value->at(1).record), text_of(mismatch));

        // Another writer holding the server's head past the wait: the record waits in the
        // local file, and goes on with the next append once the head is let go.
        {
            HistoryOptions brief = options;
            brief.busy_timeout_ms = 300;
            auto impatient = open_or_fail(url, brief);
            QVERIFY(impatient);
            RawDatabase holder = server.raw("history");
            QVERIFY(holder.exec("BEGIN"));
            QVERIFY(holder.exec("SELECT seq FROM chain_head WHERE id = 1 FOR UPDATE"));
            const auto held = impatient->append(sample(7, "while held"));
            QVERIFY2(held.ok(), qPrintable(fault_text(held.error)));
            QCOMPARE(held.value->place, Place::local_pending);
            QCOMPARE(held.value->server_error->fault, HistoryFault::locked);
            QVERIFY(holder.exec("ROLLBACK"));
            const auto after = impatient->append(sample(8, "while held"));
            QVERIFY2(after.ok(), qPrintable(fault_text(after.error)));
            QCOMPARE(after.value->place, Place::server);
            QCOMPARE(int(impatient->pending().value->size()), 0);
            HistoryFilter both;
            both.tag = "while held";
            const auto listed_both = impatient->list(both);
            QVERIFY(listed_both.ok());
            QCOMPARE(int(listed_both.value->size()), 2);
            QCOMPARE(listed_both.value->at(1).uid, held.value->uid);
            const auto whole = impatient->verify();
            QVERIFY(whole.ok());
            QVERIFY2(whole.value->whole(), describe(*whole.value).c_str());
        }

        // Tampering on the server shows as it does in a file.
        const std::int64_t edited = back.value->at(1).seq;
        {
            RawDatabase raw = server.raw("history");
            QVERIFY(raw.exec("UPDATE record SET asked_min = -51 WHERE seq = ?",
                             {QVariant::fromValue(qlonglong(edited))}));
        }
        const auto tampered = history->verify();
        QVERIFY(tampered.ok());
        QVERIFY(!tampered.value->whole());
        QCOMPARE(*tampered.value->first_broken, edited);
        QCOMPARE(tampered.value->why, ChainBreak::altered);
    }
};

// QTEST_MAIN's, but for the helper processes the tests start.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--helper") == 0)
        return run_helper(app.arguments().mid(2));
    TestRecord tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_record.moc"
