// The record of saves on the local store: what a record adds to a save (beside a save itself on
// the test slave, and beside the least a durable SQLite transaction costs on the same disk), and
// the listing of the newest 100 records of a history of 100,000.

#include "bench_support.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"

#include "device/session.h"
#include "device/settings.h"
#include "record/chain.h"
#include "record/history.h"
#include "record/of_save.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <vector>

#include <sys/vfs.h>

namespace {

// Both goals are held against the median of a run, not its worst sample, and missing one only
// changes the printed verdict: report_figure does not stop the benchmark.
constexpr double RECORD_GOAL_MS = 5;
constexpr double LIST_GOAL_MS = 100;
// The counts that listing() expects follow from this size: 100000 records over 500 tags give 200 a
// tag, and the last 51 minutes give 51 records. The headings and result names spell the size out
// in words, so they must change with it.
constexpr int HISTORY_SIZE = 100000;

// main replaces all three with a braced list for --quick, so the order of the fields matters: {50,
// 10, 10} means saves, slave_saves, listings.
struct Sizes {
    int saves = 200; // records timed, each way
    int slave_saves = 30;
    int listings = 30;
};

// Reads nanoseconds because QElapsedTimer::elapsed() gives whole milliseconds, too coarse for
// figures printed to a thousandth. The timer keeps running, so it can be read again.
double ms_since(const QElapsedTimer &t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// The kind of file system `path` is on: what a synchronous write costs depends on it.
QString file_system(const QString &path) {
    struct statfs s {};
    // The encoded name is a temporary that lives until the end of this full expression, long
    // enough for the call to read its bytes.
    if (statfs(QFile::encodeName(path).constData(), &s) != 0)
        return QStringLiteral("unknown");
    // f_type is a signed type whose width depends on the platform. Where it has 32 bits, a value
    // such as 0x9123683E would be negative and match no case without the cast.
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53:
        return QStringLiteral("ext4");
    case 0x01021994:
        return QStringLiteral("tmpfs (no disk: fsync costs nothing)");
    case 0x794C7630:
        return QStringLiteral("overlayfs");
    case 0x58465342:
        return QStringLiteral("xfs");
    case 0x9123683E:
        return QStringLiteral("btrfs");
    }
    // A type not listed is printed in hex, so the report still identifies the disk behind the
    // figures.
    return QStringLiteral("type 0x%1").arg(qulonglong(s.f_type), 0, 16);
}

// What a write command knows after its save: the slave's registers as found, a verified save.
SaveFacts facts_of(const ReadPlan &read, const SavePlan &save) {
    SaveFacts f;
    f.target = {"/dev/ttyUSB0", 9600, 1};
    // The registers are unsigned 16-bit words: 65336 is how -200 is held in two's complement
    // (65536 - 200).
    f.found = Words{3, 65336, 13720, 2537};
    f.read_plan = read;
    f.asked = {"TC J", -12.5, 100};
    f.plan = save;
    // The words read back are taken from the plan itself, so they follow the planned setting if it
    // is changed.
    f.outcome.check.held = Words{uint16_t(save.code), save.min_word, save.max_word, 0};
    f.technician = "Ana Souza";
    f.tag = "TT-101";
    return f;
}

// Prints the spread of the samples and, for a goal above 0, a second line judging the median.
// Callers pass 0 for figures that only serve as a comparison. The noise given to the verdict comes
// from the same samples.
void report_figure(const char *what, const std::vector<double> &ms, double goal) {
    const Stats s = stats_of(ms);
    line("%-44s median %6.3f ms, p90 %6.3f, max %7.3f", what, s.median, s.p90, s.max);
    if (goal > 0)
        line("%-44s goal, at most %.0f ms: %s", "", goal,
             within_verdict(s.median, goal, noise_of(ms)).c_str());
}

// Times four things in turn, each in its own block so that its connections are closed before the
// next starts: a save on the slave, a bare SQLite transaction, an append to an open history, and
// an append with its own open and close.
void record_cost(const Sizes &n, const QString &folder) {
    heading("1. What a record adds to a save, on the local store");
    const TransmitterMap config(Json::parse(TRANSMITTER_JSON));
    const ReadPlan read = *plan_read(config).value;
    // The same setting as facts_of puts in f.asked; the two must stay equal for the record to
    // describe one consistent save.
    const SavePlan save = *plan_save(config, {"TC J", -12.5, 100}).value;
    const SaveFacts facts = facts_of(read, save);
    line("The history in %s", qPrintable(folder));
    line("(%s); SQLite in WAL mode with synchronous=FULL, one transaction a record, as",
         qPrintable(file_system(folder)));
    line("record/store.cpp writes it. %d records each way.", n.saves);

    // The anchor: a save and its read-back on the slave's pty, which the record follows.
    {
        // Declared before the session, so it is destroyed after it and the port outlives the
        // session that uses it.
        SlaveFixture slave;
        if (!slave.start(transmitter_slave(SlaveLine::own_pty)))
            fail(slave.error());
        auto made = Session::make(config, Target{slave.port().toStdString(), 9600, 1});
        // The lines below use the value without another check, so they depend on fail() not
        // returning.
        if (made.error || (*made.value)->open().error)
            fail("cannot open " + slave.port());
        std::vector<double> saves;
        for (int i = 0; i < n.slave_saves; ++i) {
            QElapsedTimer t;
            t.start();
            const SaveOutcome o = (*made.value)->save_verified(save);
            // The time is taken before the outcome is examined, so the check is not part of the
            // figure. An unverified save ends the run, since its duration would not be that of a
            // full save and read-back.
            saves.push_back(ms_since(t));
            if (!o.verified())
                fail(QStringLiteral("the slave's save was not verified"));
        }
        (*made.value)->close();
        report_figure("a save and its read-back (9600 baud, pty)", saves, 0);
        result("record.save_on_slave_ms", stats_of(saves).median, "ms");
    }

    // The floor: one row in one durable transaction, nothing else.
    {
        const QString file = QDir(folder).filePath("floor.sqlite");
        std::vector<double> rows;
        {
            // Qt wants no QSqlDatabase or QSqlQuery object left on a connection when
            // removeDatabase is called. The inner scope destroys db and q first.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "floor");
            db.setDatabaseName(file);
            if (!db.open())
                fail(db.lastError().text());
            QSqlQuery q(db);
            q.exec("PRAGMA journal_mode=WAL");
            // With WAL, FULL syncs the log at each commit, while NORMAL would leave most commits
            // unsynced and make the floor too low. The setting belongs to the connection, not to
            // the file, unlike the journal mode.
            q.exec("PRAGMA synchronous=FULL");
            // An INTEGER PRIMARY KEY is the table's own rowid, so an insert writes no second index
            // and the floor stays at one row.
            q.exec("CREATE TABLE t (seq INTEGER PRIMARY KEY, body TEXT NOT NULL)");
            const QString body(600, QLatin1Char('x')); // about a record's size
            for (int i = 0; i < n.saves; ++i) {
                QElapsedTimer t;
                t.start();
                // IMMEDIATE takes the write lock at once instead of at the first insert.
                q.exec("BEGIN IMMEDIATE");
                // Running BEGIN and COMMIT through the same query discards its prepared statement,
                // so the insert is prepared again each round and that cost is in the figure.
                q.prepare("INSERT INTO t (body) VALUES (?)");
                q.addBindValue(body);
                q.exec();
                // The wait for the disk happens here, so the clock must be read after it.
                q.exec("COMMIT");
                rows.push_back(ms_since(t));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("floor");
        report_figure("floor: one row, one durable transaction", rows, 0);
        result("record.floor_ms", stats_of(rows).median, "ms");
    }

    // The window's and a batch's worker's way: the history open, a record a save.
    const std::string url = "sqlite:" + QDir(folder).filePath("history.sqlite").toStdString();
    {
        auto opened = History::open(url);
        if (!opened.ok())
            fail(QString::fromStdString(describe(*opened.error)));
        // Only a reference: the history belongs to opened, which must live as long as the loop.
        History &history = **opened.value;
        std::vector<double> appends;
        for (int i = 0; i < n.saves; ++i) {
            QElapsedTimer t;
            t.start();
            // The record is built inside the timed span, because a real save pays for that as well
            // as for the append.
            const auto a = history.append(record_of_save(facts, config));
            appends.push_back(ms_since(t));
            if (!a.ok())
                fail(QString::fromStdString(describe(*a.error)));
        }
        report_figure("record_of_save + append (history kept open)", appends, RECORD_GOAL_MS);
        result("record.append_open_ms", stats_of(appends).median, "ms");
    }

    // korvel-cli write's way: a process opens the history for its one save.
    {
        std::vector<double> fresh;
        for (int i = 0; i < n.saves; ++i) {
            QElapsedTimer t;
            t.start();
            // The file exists by now, so no round here pays for creating it.
            auto opened = History::open(url);
            if (!opened.ok())
                fail(QString::fromStdString(describe(*opened.error)));
            const auto a = (*opened.value)->append(record_of_save(facts, config));
            // Destroys the history before the clock is read, so that closing counts too. That
            // matters in WAL mode, where SQLite checkpoints the log when the last connection
            // closes. The append's result is held in a and can still be checked afterwards.
            opened.value->reset();
            fresh.push_back(ms_since(t));
            if (!a.ok())
                fail(QString::fromStdString(describe(*a.error)));
        }
        report_figure("open + record_of_save + append + close", fresh, RECORD_GOAL_MS);
        result("record.append_fresh_ms", stats_of(fresh).median, "ms");
    }
}

// A history of `count` records made in one transaction: each row as record/store.cpp writes
// it, chained by chain_hash, so that the history is one the program itself could have written
// (verify() says so).
void make_large_history(const QString &file, int count) {
    {
        // Opened and closed at once for its effect on the file: the inserts below rely on the
        // record table, and the update on a chain_head row with id 1, neither of which is created
        // here.
        auto opened = History::open("sqlite:" + file.toStdString());
        if (!opened.ok())
            fail(QString::fromStdString(describe(*opened.error)));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "large");
        db.setDatabaseName(file);
        if (!db.open())
            fail(db.lastError().text());
        QSqlQuery q(db);
        // One commit for all rows. A commit for each would wait for the disk 100,000 times.
        q.exec("BEGIN");
        // The 31 columns, the 31 placeholders and the values list below are matched by position
        // alone, so a column added or moved must change in all three.
        q.prepare("INSERT INTO record (seq, uid, previous_hash, hash, utc_ms, utc_offset_s, "
                  "program, program_version, host, os_user, technician, tag, port, baud, "
                  "device_id, found_type_code, found_type_name, found_min, found_max, "
                  "found_temperature, asked_type_code, asked_type_name, asked_min, asked_max, "
                  "left_type_code, left_type_name, left_min, left_max, verdict, differences, "
                  "failure) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                  "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The first record has no predecessor, so its previous hash is this fixed start of the
        // chain.
        std::string previous = genesis_hash();
        for (int seq = 1; seq <= count; ++seq) {
            SaveRecord r;
            // One record a minute, so time rises with seq and the newest records are those with
            // the highest seq. listing() uses the same base and step to work out its moment.
            r.utc_ms = 1709251200000LL + seq * 60000LL;
            r.utc_offset_s = -10800;
            r.program = APP_NAME;
            r.version = APP_VERSION;
            r.host = "bench-7";
            r.user = "operador";
            r.technician = "Ana Souza";
            // Cycles through 500 tags: seq 1 gives TT-101, seq 499 gives TT-599, seq 500 gives
            // TT-100, seq 501 gives TT-101 again.
            r.tag = "TT-" + std::to_string(100 + seq % 500);
            r.port = "/dev/ttyUSB" + std::to_string(seq % 4);
            r.baud = 9600;
            r.device_id = 1 + seq % 8;
            // These settings are hashed from r but written to the row as literals further down.
            // Both must agree, or the stored row no longer matches its hash.
            r.found = FoundSetting{{3, std::string("TC K"), -20, 1372}, 25.37};
            r.asked = {2, std::string("TC J"), -12.5, 100};
            r.left = r.asked;
            r.verdict = Verdict::verified;
            const std::string uid = "bench-" + std::to_string(seq);
            // Takes in the previous hash, so the rows must be made in order of seq.
            const std::string hash = chain_hash(seq, previous, uid, r);
            const QVariantList values = {qlonglong(seq),
                                         QString::fromStdString(uid),
                                         QString::fromStdString(previous),
                                         QString::fromStdString(hash),
                                         qlonglong(r.utc_ms),
                                         r.utc_offset_s,
                                         QString::fromStdString(r.program),
                                         QString::fromStdString(r.version),
                                         QString::fromStdString(r.host),
                                         QString::fromStdString(r.user),
                                         QString::fromStdString(r.technician),
                                         QString::fromStdString(r.tag),
                                         QString::fromStdString(r.port),
                                         *r.baud,
                                         r.device_id,
                                         qlonglong(3),
                                         QStringLiteral("TC K"),
                                         -20.0,
                                         1372.0,
                                         25.37,
                                         qlonglong(2),
                                         QStringLiteral("TC J"),
                                         -12.5,
                                         100.0,
                                         qlonglong(2),
                                         QStringLiteral("TC J"),
                                         -12.5,
                                         100.0,
                                         QStringLiteral("verified"),
                                         QStringLiteral("[]"),
                                         QStringLiteral("")};
            // Positions count from 0. The statement stays prepared across the loop, and binding
            // again replaces the last row's values.
            for (int k = 0; k < values.size(); ++k)
                q.bindValue(k, values[k]);
            if (!q.exec())
                fail(q.lastError().text());
            previous = hash;
        }
        // The head must name the last record's seq and hash. It is updated in the same
        // transaction, so rows and head reach the file together or not at all.
        QSqlQuery head(db);
        head.prepare("UPDATE chain_head SET seq = ?, hash = ? WHERE id = 1");
        head.addBindValue(qlonglong(count));
        head.addBindValue(QString::fromStdString(previous));
        // COMMIT is only tried once the head's update has succeeded.
        if (!head.exec() || !q.exec("COMMIT"))
            fail(db.lastError().text());
        db.close();
    }
    QSqlDatabase::removeDatabase("large");
}

void listing(const Sizes &n, const QString &folder) {
    heading("2. The newest 100 of a history of 100,000 records");
    const QString file = QDir(folder).filePath("large.sqlite");
    QElapsedTimer made;
    made.start();
    make_large_history(file, HISTORY_SIZE);
    line("%d records made in one transaction in %.1f s (%.1f MB)", HISTORY_SIZE,
         ms_since(made) / 1e3, double(QFileInfo(file).size()) / 1e6);
    auto opened = History::open("sqlite:" + file.toStdString());
    if (!opened.ok())
        fail(QString::fromStdString(describe(*opened.error)));
    History &history = **opened.value;

    // Times n.listings runs of one filter and stops the run if a listing fails or gives another
    // number of records, so a short result cannot pass for a fast one. In the message, -1 stands
    // for a listing that failed.
    const auto timed = [&](const HistoryFilter &filter, size_t expected) {
        std::vector<double> ms;
        for (int i = 0; i < n.listings; ++i) {
            QElapsedTimer t;
            t.start();
            const auto listed = history.list(filter);
            ms.push_back(ms_since(t));
            if (!listed.ok() || listed.value->size() != expected)
                fail(QStringLiteral("the listing gave %1 records")
                         .arg(listed.ok() ? int(listed.value->size()) : -1));
        }
        return ms;
    };
    HistoryFilter newest;
    newest.limit = 100;
    const std::vector<double> all = timed(newest, 100);
    report_figure("History::list, newest 100", all, LIST_GOAL_MS);
    result("record.list_100_of_100k_ms", stats_of(all).median, "ms");
    // Copied to keep the limit of 100, which here cuts the 200 matches in half.
    HistoryFilter tag = newest;
    tag.tag = "TT-101"; // one record in 500: 200 of them
    const std::vector<double> tagged = timed(tag, 100);
    report_figure("History::list, newest 100 of one tag", tagged, LIST_GOAL_MS);
    result("record.list_100_tag_of_100k_ms", stats_of(tagged).median, "ms");
    HistoryFilter since = newest;
    // The moment of record 99950. The bound is inclusive, so 99950 to 100000 match, 51 records,
    // fewer than the limit of 100.
    since.since_utc_ms = 1709251200000LL + (HISTORY_SIZE - 50) * 60000LL;
    const std::vector<double> recent = timed(since, 51);
    report_figure("History::list, since a moment (51 match)", recent, LIST_GOAL_MS);

    // As an operator sees it: a process of its own, the history opened, 100 lines printed.
    std::vector<double> cli;
    // At most 10 rounds, since each starts a process.
    for (int i = 0; i < std::min(n.listings, 10); ++i) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(KORVEL_CLI, {"history", "--history", "sqlite:" + file, "--limit", "100"});
        // False when the process could not start or has not ended within 60 seconds; the exit code
        // is looked at only after it has finished.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            fail(QStringLiteral("korvel-cli history failed: %1")
                     .arg(QString::fromUtf8(p.readAllStandardError())));
        cli.push_back(ms_since(t));
        // One line more than the 100 records asked for.
        if (p.readAllStandardOutput().count('\n') != 101)
            fail(QStringLiteral("korvel-cli history did not print 100 records"));
    }
    report_figure("korvel-cli history --limit 100, a process", cli, 0);
    result("record.cli_history_100_ms", stats_of(cli).median, "ms");

    QElapsedTimer walked;
    walked.start();
    // Proves that the rows written by hand form a valid chain of the full length, so the listings
    // above were timed on a proper history. It runs after them and is timed once.
    const auto check = history.verify();
    if (!check.ok() || !check.value->whole() || check.value->records != HISTORY_SIZE)
        fail(QStringLiteral("the made history does not verify: %1")
                 .arg(check.ok() ? QString::fromStdString(describe(*check.value))
                                 : QString::fromStdString(describe(*check.error))));
    line("history verify over the %d records: %.0f ms (whole)", HISTORY_SIZE, ms_since(walked));
    result("record.verify_100k_ms", ms_since(walked), "ms");
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    set_bench_name("bench_record");
    Sizes n;
    // Fewer rounds only; the large history keeps its full size.
    if (app.arguments().contains(QStringLiteral("--quick")))
        n = {50, 10, 10};
    const QString missing = SlaveFixture::missing();
    if (!missing.isEmpty())
        fail(missing);
    // On the disk the build is on, beside the benchmark: /tmp may be a RAM disk, where a
    // synchronous write costs nothing and the figure would say nothing of a real one.
    QTemporaryDir folder(QCoreApplication::applicationDirPath() + "/history-XXXXXX");
    if (!folder.isValid())
        fail(QStringLiteral("no folder for the histories beside the benchmark"));
    record_cost(n, folder.path());
    listing(n, folder.path());
    return 0;
}
