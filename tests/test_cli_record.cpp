// korvel-cli's record of every save, run as its users run it against the pymodbus slave: what
// each save leaves in the history (a SQLite file the test reads with the record library), a
// history that cannot take the record, the history command's listings and chain check, and the
// certificate as a PDF read back with poppler's tools.

#include "app/branding.h"
#include "app/config.h"
#include "base/text.h"
#include "cli/texts.h"
#include "cli_run.h"
#include "link/link_error.h"
#include "record/chain.h"
#include "record/history.h"
#include "record/stamp.h"
#include "slave_fixture.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "texts/record_texts.h"
#include "transmitter_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString t(const QString &lang, const char *key) {
    return catalogue_text(lang, QLatin1String(key));
}

// A text of korvel-cli's own, its "{}" filled with `values`.
QString cli_text(const QString &lang, const char *key, const QStringList &values = {}) {
    return fill_all(QString::fromStdString(text(lang.toStdString(), key)), values);
}

QByteArray read_bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString &path, const QByteArray &data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Writes as the slave logged them: "function:address:value".
QStringList writes_of(const SlaveFixture &s) {
    QStringList out;
    for (const SlaveRequest &r : s.requests())
        if (r.function == 6 || r.function == 16)
            out << QString("%1:%2:%3").arg(r.function).arg(r.address).arg(r.values.value(0));
    return out;
}

// What the write of the rows below sends: TC J (code 2), -12.5 and 100.0 at scale 10.
const QStringList WRITE_ARGS{"write", "--type", "TC J", "--min", "-12.5", "--max", "100"};
const QStringList WRITES{"16:0:2", "6:1:65411", "6:2:1000"};

// A text split at its "{}": what stands between the values a filled text holds.
QStringList pieces(const QString &text) {
    return text.split(QStringLiteral("{}"));
}

QList<QStringList> parse_csv(const QString &text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << field;
            field.clear();
        } else if (c == '\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// The seq of each JSON line, in order.
QList<qint64> seqs_of(const QString &json_lines) {
    QList<qint64> out;
    for (const QString &line : json_lines.split('\n', Qt::SkipEmptyParts))
        out << QJsonDocument::fromJson(line.toUtf8())
                   .object()
                   .value("seq")
                   .toVariant()
                   .toLongLong();
    return out;
}

constexpr std::int64_t BASE_MS = 1709251200000; // 2024-03-01T00:00:00Z

// A record as a save would leave it, varied for the listings' filters.
SaveRecord listed(int minute, const std::string &tag, int id, const std::string &port,
                  Verdict verdict) {
    SaveRecord r = stamped_record();
    r.utc_ms = BASE_MS + minute * 60000LL;
    r.utc_offset_s = -3 * 3600;
    r.technician = "Ana Souza";
    r.tag = tag;
    r.port = port;
    r.baud = port.rfind("tcp://", 0) == 0 ? std::optional<int>() : std::optional<int>(9600);
    r.device_id = id;
    r.found = FoundSetting{{3, std::string("TC K"), -20, 1372}, 25.37};
    r.asked = {2, std::string("TC J"), -12.5, 100};
    r.left =
        SensorSetting{2, std::string("TC J"), -12.5, verdict == Verdict::mismatch ? 50.0 : 100.0};
    r.verdict = verdict;
    if (verdict == Verdict::mismatch)
        r.differences = {{"max", 100, 50}};
    if (verdict == Verdict::failed) {
        r.left.reset();
        r.failure = "the save failed: no response from the device (timeout)";
    }
    return r;
}

} // namespace

class TestCliRecord : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SlaveFixture>> slaves;

    QString path(const QString &name) const { return dir.filePath(name); }
    QString history_path() const { return path("history.sqlite"); }
    QString history_url() const { return "sqlite:" + history_path(); }

    void config() { QVERIFY(write_file(path("config.json"), TRANSMITTER_JSON)); }

    // "transmitter", "clamp:ADDR:WORD" (a write above WORD acknowledged, WORD kept) or
    // "exception:FUNC:ADDR:CODE". Gives the port to name.
    QString port_for(const QString &setup) {
        const QStringList p = setup.split(':');
        SlaveOptions o = transmitter_slave(SlaveLine::own_pty);
        if (p[0] == "clamp")
            o.clamp[p[1].toInt()] = p[2].toInt();
        else if (p[0] == "exception")
            o.exceptions = {p.mid(1).join(':')};
        auto s = std::make_unique<SlaveFixture>();
        if (!s->start(o))
            qFatal("%s", qPrintable(s->error()));
        slaves.push_back(std::move(s));
        // The terminal itself, so that another user may be let in (see as_nobody).
        return QFileInfo(slaves.back()->port()).canonicalFilePath();
    }

    Run cli(QStringList args, const QString &lang = "en", const QProcessEnvironment &env = {}) {
        args << "--config" << path("config.json") << "--lang" << lang;
        return run_cli(args, dir.path(), env);
    }

    // korvel-cli as a user whom a file's permissions refuse: under root, whom none refuses, as
    // nobody, let in to the test's folder and `port`.
    Run as_refusable_user(const QStringList &args, const QString &port) {
        if (geteuid() != 0)
            return cli(args);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
        ::chmod(QFile::encodeName(port).constData(), 0666);
        ::chmod(QFile::encodeName(path("config.json")).constData(), 0644);
        const passwd *nobody = getpwnam("nobody");
        return run_program("setpriv",
                           QStringList{QString("--reuid=%1").arg(nobody ? nobody->pw_uid : 65534),
                                       QString("--regid=%1").arg(nobody ? nobody->pw_gid : 65534),
                                       "--clear-groups", "--", KORVEL_CLI} +
                               args + QStringList{"--config", path("config.json"), "--lang", "en"},
                           dir.path());
    }

    std::vector<StoredRecord> records(const QString &url) {
        auto opened = History::open(url.toStdString());
        if (!opened.ok())
            qFatal("%s", describe(*opened.error).c_str());
        HistoryFilter all;
        all.limit = 1000;
        auto listed = (*opened.value)->list(all);
        if (!listed.ok())
            qFatal("%s", describe(*listed.error).c_str());
        return *listed.value;
    }

    // A history of the test's own, filled directly; returns the records' uids, oldest first.
    QStringList fill_history(const std::vector<SaveRecord> &saves) {
        auto opened = History::open(history_url().toStdString());
        if (!opened.ok())
            qFatal("%s", describe(*opened.error).c_str());
        QStringList uids;
        for (const SaveRecord &r : saves) {
            const auto appended = (*opened.value)->append(r);
            if (!appended.ok())
                qFatal("%s", describe(*appended.error).c_str());
            uids << QString::fromStdString(appended.value->uid);
        }
        return uids;
    }

    // The six records of the listings: newest last.
    void fill_listing_history() {
        fill_history({
            listed(0, "TT-101", 1, "/dev/ttyUSB0", Verdict::verified),
            listed(10, "TT-102", 2, "/dev/ttyUSB0", Verdict::mismatch),
            listed(20, "TT-101", 1, "tcp://10.0.0.5:502", Verdict::failed),
            // The next day, local time and UTC alike.
            listed(24 * 60 + 300, "TT-103", 3, "/dev/ttyUSB1", Verdict::verified),
            listed(24 * 60 + 310, "=SUM(A1)", 1, "/dev/ttyUSB1", Verdict::verified),
            listed(24 * 60 + 320, "TT-101", 2, "/dev/ttyUSB1", Verdict::mismatch),
        });
    }

    QString pdf_text(const QString &pdf) {
        QProcess p;
        p.start("pdftotext", {"-layout", pdf, "-"});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return {};
        // The font's ligatures ("fi" as one glyph) read back as their letters.
        return QString::fromUtf8(p.readAllStandardOutput())
            .normalized(QString::NormalizationForm_KC);
    }

  private slots:
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        for (const char *tool : {"pdftotext", "pdftoppm", "pdfinfo", "setpriv"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QFAIL(qPrintable(QString("%1 is missing: install poppler-utils (pdf*) or "
                                         "util-linux (setpriv)")
                                     .arg(tool)));
        QVERIFY(dir.isValid());
    }
    void init() { config(); }
    void cleanup() {
        slaves.clear();
        // A test's files, the history among them, and the links to the slaves' terminals.
        QDir d(dir.path());
        for (const QString &f : d.entryList(QDir::Files | QDir::System | QDir::Hidden))
            QFile::remove(path(f));
        for (const QString &f : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(path(f)).removeRecursively();
    }

    // A write leaves one record: as found (read before the save), as asked, as left (the
    // read-back) and the verdict; a failed as-found read leaves it unknown and the save goes
    // ahead; a failed save says why. The slave's log shows what was written.
    void write_is_recorded_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("verdict"); // the history's key
        QTest::addColumn<bool>("found");
        QTest::addColumn<double>("left_max"); // NaN: no read-back
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("writes");
        const double none = qQNaN();
        QTest::newRow("verified") << "transmitter" << 0 << "verified" << true << 100.0 << ""
                                  << WRITES;
        // The transmitter keeps 500 (50.0) of the 1000 written to the maximum.
        QTest::newRow("clamped: a mismatch")
            << "clamp:2:500" << 1 << "mismatch" << true << 50.0 << "" << WRITES;
        // The minimum's write refused: what went before it stays written, and the record
        // says why, as the link's own English says it.
        QTest::newRow("a write refused")
            << "exception:6:1:2" << 1 << "failed" << true << none
            << QString::fromStdString("the save failed: " +
                                      english_text({LinkFailure::exception, 2, {}}))
            << QStringList(WRITES.mid(0, 2));
        // The temperature does not read: as found is unknown, and the save is made.
        QTest::newRow("as found unread")
            << "exception:4:0:4" << 0 << "verified" << false << 100.0 << "" << WRITES;
    }
    void write_is_recorded() {
        QFETCH(QString, setup);
        QFETCH(int, exit);
        QFETCH(QString, verdict);
        QFETCH(bool, found);
        QFETCH(double, left_max);
        QFETCH(QString, failure);
        QFETCH(QStringList, writes);
        const QString port = port_for(setup);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const Run r = cli(WRITE_ARGS + QStringList{"--port", port, "--history", history_url(),
                                                   "--technician", "Ana Souza", "--tag", "TT-101"});
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(r.exit == exit, qPrintable(run_text(r)));
        QCOMPARE(writes_of(*slaves.front()), writes);

        const std::vector<StoredRecord> stored = records(history_url());
        QCOMPARE(stored.size(), size_t(1));
        const SaveRecord &rec = stored.front().record;
        QCOMPARE(stored.front().seq, std::int64_t(1));
        QVERIFY(rec.utc_ms >= before && rec.utc_ms <= after);
        QCOMPARE(rec.utc_offset_s, QDateTime::fromMSecsSinceEpoch(rec.utc_ms).offsetFromUtc());
        QCOMPARE(QString::fromStdString(rec.program), QFileInfo(KORVEL_CLI).completeBaseName());
        QCOMPARE(QString::fromStdString(rec.version), QString(APP_VERSION));
        QCOMPARE(QString::fromStdString(rec.host), QSysInfo::machineHostName());
        QCOMPARE(rec.user, system_user());
        QCOMPARE(QString::fromStdString(rec.technician), QString("Ana Souza"));
        QCOMPARE(QString::fromStdString(rec.tag), QString("TT-101"));
        QCOMPARE(QString::fromStdString(rec.port), port);
        QCOMPARE(rec.baud, std::optional<int>(9600));
        QCOMPARE(rec.device_id, 1);
        // The slave's registers before the save: TC K, -20.0, 1372.0, 25.37 degrees.
        if (found) {
            QVERIFY(rec.found);
            QCOMPARE(rec.found->setting, (SensorSetting{3, std::string("TC K"), -20, 1372}));
            QCOMPARE(rec.found->temperature, std::optional<double>(25.37));
        } else {
            QVERIFY(!rec.found);
        }
        QCOMPARE(rec.asked, (SensorSetting{2, std::string("TC J"), -12.5, 100}));
        if (qIsNaN(left_max)) {
            QVERIFY(!rec.left);
        } else {
            QVERIFY(rec.left);
            QCOMPARE(*rec.left, (SensorSetting{2, std::string("TC J"), -12.5, left_max}));
        }
        QCOMPARE(QString(verdict_key(rec.verdict)), verdict);
        if (verdict == "mismatch")
            QCOMPARE(rec.differences, (std::vector<Difference>{{"max", 100, 50}}));
        else
            QVERIFY(rec.differences.empty());
        QCOMPARE(QString::fromStdString(rec.failure), failure);
        // A record where it was asked to go is not told.
        QVERIFY2(!r.err.contains(t("en", "rec_not_recorded").section("{}", 0, 0)),
                 qPrintable(r.err));
    }

    // Without --history, KORVEL_HISTORY names the history; a --history that names none is
    // refused before anything is sent.
    void history_named() {
        const QString port = port_for("transmitter");
        const QString named = path("named.sqlite");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORVEL_HISTORY", "sqlite:" + named);
        const Run r = cli(WRITE_ARGS + QStringList{"--port", port}, "pt", env);
        QVERIFY2(r.exit == 0, qPrintable(run_text(r)));
        QCOMPARE(records("sqlite:" + named).size(), size_t(1));

        const Run refused =
            cli(WRITE_ARGS + QStringList{"--port", port, "--history", "mysql://x"}, "es");
        QCOMPARE(refused, (Run{2, "", cli_text("es", "bad_history", {"mysql://x"}) + "\n"}));
        QCOMPARE(writes_of(*slaves.front()), WRITES);
    }

    // A history that cannot take the record: the save is made (the slave got its writes and
    // the command says what it wrote), then the operator is told that the change was not
    // recorded and why, and the command fails.
    void history_that_cannot_record_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why"); // the catalogue key of the reason
        QTest::newRow("read-only file") << "read-only"
                                        << "rec_why_read_only";
        QTest::newRow("its folder is a file") << "no folder"
                                              << "rec_why_cannot_open";
    }
    void history_that_cannot_record() {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        const QString port = port_for("transmitter");
        QVERIFY(write_file(path("plain"), "a file, not a folder"));
        QString file;
        Run r;
        if (kind == "read-only") {
            QVERIFY(QDir(dir.path()).mkdir("ro"));
            file = path("ro/history.sqlite");
            fill_history({listed(0, "before", 1, "/dev/ttyUSB0", Verdict::verified)});
            QVERIFY(QFile::rename(history_path(), file));
            // SQLite makes its shared-memory file beside a read-only database.
            ::chmod(QFile::encodeName(path("ro")).constData(), 0777);
            ::chmod(QFile::encodeName(file).constData(), 0444);
            r = as_refusable_user(
                WRITE_ARGS + QStringList{"--port", port, "--history", "sqlite:" + file}, port);
        } else {
            file = path("plain/history.sqlite");
            r = cli(WRITE_ARGS + QStringList{"--port", port, "--history", "sqlite:" + file});
        }
        QCOMPARE(writes_of(*slaves.front()), WRITES);
        QCOMPARE(r.exit, 1);
        QCOMPARE(r.out, "Values saved to device\nSensor type: TC J\nMinimum: -12.5\n"
                        "Upper Bound: 100.0\n");
        // The reason in the operator's words, then the database's own, then which history.
        const QStringList text = pieces(t("en", "rec_not_recorded"));
        QVERIFY2(r.err.startsWith(text[0] + t("en", qPrintable(why))), qPrintable(r.err));
        QVERIFY2(r.err.endsWith(text[1] + " " + fill(t("en", "rec_history_at"), "sqlite:" + file) +
                                "\n"),
                 qPrintable(r.err));
        if (kind == "read-only") {
            ::chmod(QFile::encodeName(file).constData(), 0644);
            const auto kept = records("sqlite:" + file);
            QCOMPARE(kept.size(), size_t(1));
            QCOMPARE(QString::fromStdString(kept.front().record.tag), QString("before"));
        }

        // --json: the save's object, with why the record is missing.
        const Run json =
            cli(WRITE_ARGS + QStringList{"--port", port, "--history",
                                         "sqlite:" + path("plain/h.sqlite"), "--json"});
        QCOMPARE(json.exit, 1);
        const QJsonObject j = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(j.value("verified").toBool(), true);
        QCOMPARE(j.value("record").toObject().value("error").toObject().value("fault").toString(),
                 QString("cannot_open"));
    }

    // A server that cannot be reached: the record goes to the local file, waiting for the
    // server, and the operator is told where it is; the save succeeded.
    void server_not_reached() {
        const QString port = port_for("transmitter");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", path("data"));
        // Port 1 of this machine: nothing listens there.
        const QString server = "postgresql://korvel@127.0.0.1:1/history";
        const Run r = cli(WRITE_ARGS + QStringList{"--port", port, "--history", server}, "pt", env);
        QCOMPARE(r.exit, 0);
        const QString local = path("data/" APP_NAME "/history.sqlite");
        const QStringList text = pieces(t("pt", "rec_at_pending"));
        QVERIFY2(r.err.startsWith(text[0] + "127.0.0.1:1/history" + text[1]), qPrintable(r.err));
        QVERIFY2(r.err.endsWith(text[2] + "1" + text[3] + local + text[4] + "\n"),
                 qPrintable(r.err));
        const auto kept = records("sqlite:" + local);
        QCOMPARE(kept.size(), size_t(1));
        QVERIFY(kept.front().pending_for);
        QCOMPARE(QString::fromStdString(*kept.front().pending_for),
                 QString("postgresql://korvel@127.0.0.1:1/history"));
    }

    // Each row of a batch is recorded with its tag, and its technician (the plan's column, else
    // --technician); a history that cannot take them fails each row that was saved, in the
    // report too, and the batch goes on.
    void batch_rows_are_recorded() {
        const QString a = port_for("transmitter");
        const QString b = port_for("clamp:2:500");
        QVERIFY(write_file(path("plan.csv"), ("tag,port,type,min,max,technician\n"
                                              "A," +
                                              a +
                                              ",TC J,-12.5,100,Ana Souza\n"
                                              "B," +
                                              b + ",TC J,-12.5,100,\n")
                                                 .toUtf8()));
        const Run r = cli({"batch", path("plan.csv"), "--history", history_url(), "--technician",
                           "Bruno Lima", "--jobs", "1"});
        QCOMPARE(r.exit, 1); // B's transmitter keeps another maximum
        const std::vector<StoredRecord> stored = records(history_url());
        QCOMPARE(stored.size(), size_t(2));
        // Newest first.
        QCOMPARE(QString::fromStdString(stored[1].record.tag), QString("A"));
        QCOMPARE(QString::fromStdString(stored[1].record.technician), QString("Ana Souza"));
        QCOMPARE(stored[1].record.verdict, Verdict::verified);
        QCOMPARE(stored[1].record.found->setting.type_name, std::optional<std::string>("TC K"));
        QCOMPARE(stored[1].record.left->max, 100.0);
        QCOMPARE(QString::fromStdString(stored[0].record.tag), QString("B"));
        QCOMPARE(QString::fromStdString(stored[0].record.technician), QString("Bruno Lima"));
        QCOMPARE(stored[0].record.verdict, Verdict::mismatch);
        QCOMPARE(stored[0].record.differences, (std::vector<Difference>{{"max", 100, 50}}));

        // Into a history that cannot be opened: both rows are saved, and both fail.
        for (auto &s : slaves)
            QVERIFY(s->start(transmitter_slave(SlaveLine::own_pty)));
        const QString a2 = QFileInfo(slaves[0]->port()).canonicalFilePath();
        const QString b2 = QFileInfo(slaves[1]->port()).canonicalFilePath();
        QVERIFY(write_file(path("plan.csv"), ("tag,port,type,min,max\nA," + a2 +
                                              ",TC J,-12.5,100\nB," + b2 + ",TC J,-12.5,100\n")
                                                 .toUtf8()));
        const QString unusable = "sqlite:" + path("plan.csv") + "/history.sqlite";
        const Run failed = cli({"batch", path("plan.csv"), "--history", unusable, "--report",
                                path("report.csv"), "--jobs", "1"});
        QCOMPARE(failed.exit, 1);
        for (auto &s : slaves)
            QCOMPARE(writes_of(*s), WRITES);
        const QList<QStringList> report =
            parse_csv(QString::fromUtf8(read_bytes(path("report.csv"))));
        QCOMPARE(report.size(), 3);
        const QString not_recorded = pieces(t("en", "rec_not_recorded"))[0];
        for (const QStringList &row : report.mid(1)) {
            QCOMPARE(row[4], QString("failed"));
            QVERIFY2(row[5].startsWith(not_recorded + t("en", "rec_why_cannot_open")),
                     qPrintable(row[5]));
        }
        QCOMPARE(failed.out.count(not_recorded), 2);
    }

    // history lists the records newest first, filtered; --json gives every field.
    void history_lists_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<qint64>>("seqs");
        using L = QList<qint64>;
        QTest::newRow("all") << QStringList{} << L{6, 5, 4, 3, 2, 1};
        QTest::newRow("--tag") << QStringList{"--tag", "TT-101"} << L{6, 3, 1};
        QTest::newRow("--id") << QStringList{"--id", "2"} << L{6, 2};
        QTest::newRow("--port") << QStringList{"--port", "/dev/ttyUSB1"} << L{6, 5, 4};
        // A gateway as typed: the records hold its one name.
        QTest::newRow("--port, a gateway") << QStringList{"--port", "tcp://10.0.0.5"} << L{3};
        QTest::newRow("--since, UTC")
            << QStringList{"--since", "2024-03-01T00:10:00Z"} << L{6, 5, 4, 3, 2};
        QTest::newRow("--until, with an offset")
            << QStringList{"--until", "2024-02-29T21:10:00-03:00"} << L{1};
        // Days in the local time of the command (UTC here): --until takes the whole day.
        QTest::newRow("--since and --until, days")
            << QStringList{"--since", "2024-03-01", "--until", "2024-03-01"} << L{3, 2, 1};
        QTest::newRow("--verdict") << QStringList{"--verdict", "mismatch"} << L{6, 2};
        QTest::newRow("--limit") << QStringList{"--limit", "2"} << L{6, 5};
        QTest::newRow("together") << QStringList{"--tag", "TT-101", "--verdict", "mismatch"}
                                  << L{6};
        QTest::newRow("none match") << QStringList{"--tag", "nothing"} << L{};
    }
    void history_lists() {
        QFETCH(QStringList, args);
        QFETCH(QList<qint64>, seqs);
        fill_listing_history();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZ", "UTC");
        const Run r =
            cli(QStringList{"history", "--history", history_url(), "--json"} + args, "en", env);
        QVERIFY2(r.exit == 0, qPrintable(run_text(r)));
        QCOMPARE(seqs_of(r.out), seqs);
    }

    void history_json_holds_every_field() {
        fill_listing_history();
        const Run r = cli({"history", "--history", history_url(), "--json", "--limit", "1"});
        QCOMPARE(r.exit, 0);
        const QJsonObject j = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const StoredRecord newest = records(history_url()).front();
        QCOMPARE(j.value("uid").toString(), QString::fromStdString(newest.uid));
        QCOMPARE(j.value("time").toString(), local_time_text(newest.record));
        QCOMPARE(j.value("utc_ms").toVariant().toLongLong(), BASE_MS + (24 * 60 + 320) * 60000LL);
        QCOMPARE(j.value("utc_offset_s").toInt(), -10800);
        QCOMPARE(j.value("technician").toString(), QString("Ana Souza"));
        QCOMPARE(j.value("tag").toString(), QString("TT-101"));
        QCOMPARE(j.value("port").toString(), QString("/dev/ttyUSB1"));
        QCOMPARE(j.value("baud").toInt(), 9600);
        QCOMPARE(j.value("id").toInt(), 2);
        const QJsonObject found = j.value("found").toObject();
        QCOMPARE(found.value("type").toString(), QString("TC K"));
        QCOMPARE(found.value("min").toDouble(), -20.0);
        QCOMPARE(found.value("temperature").toDouble(), 25.37);
        QCOMPARE(j.value("asked").toObject().value("type_code").toInt(), 2);
        QCOMPARE(j.value("left").toObject().value("max").toDouble(), 50.0);
        QCOMPARE(j.value("verdict").toString(), QString("mismatch"));
        const QJsonObject d = j.value("differences").toArray().at(0).toObject();
        QCOMPARE(d.value("field").toString(), QString("max"));
        QCOMPARE(d.value("wrote").toDouble(), 100.0);
        QCOMPARE(d.value("held").toDouble(), 50.0);
        QVERIFY(j.value("pending_for").isNull());
    }

    // Without --json, a table: the catalogue's headings, then a line a record, newest first.
    void history_table_data() {
        QTest::addColumn<QString>("lang");
        for (const char *lang : {"pt", "en", "es"})
            QTest::newRow(lang) << QString(lang);
    }
    void history_table() {
        QFETCH(QString, lang);
        fill_listing_history();
        const Run r = cli({"history", "--history", history_url()}, lang);
        QCOMPARE(r.exit, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        const std::vector<StoredRecord> stored = records(history_url());
        QCOMPARE(lines.size(), int(stored.size()) + 1);
        for (const char *key : {"rec_seq", "rec_when", "rec_tag", "rec_technician",
                                "rec_connection", "rec_found", "rec_left", "rec_verdict"})
            QVERIFY2(lines[0].contains(t(lang, key)), qPrintable(lines[0]));
        for (size_t i = 0; i < stored.size(); ++i) {
            const SaveRecord &rec = stored[i].record;
            const QString &line = lines[int(i) + 1];
            QVERIFY2(line.startsWith(QString::number(stored[i].seq) + " "), qPrintable(line));
            QVERIFY2(line.contains(local_time_text(rec)), qPrintable(line));
            QVERIFY2(line.contains(connection_text(rec, lang)), qPrintable(line));
            QVERIFY2(line.endsWith(verdict_line(rec, lang)), qPrintable(line));
        }
        const Run none = cli({"history", "--history", history_url(), "--tag", "nothing"}, lang);
        QCOMPARE(none, (Run{0, cli_text(lang, "history_none") + "\n", ""}));
    }

    // --csv: a spreadsheet's file (UTF-8 with its mark, fixed column names), checked before it
    // is opened: a file with data, or the history itself, is refused and left as it was.
    void history_csv() {
        fill_listing_history();
        const QString csv = path("history.csv");
        const Run r = cli({"history", "--history", history_url(), "--csv", csv});
        QCOMPARE(r, (Run{0, cli_text("en", "history_exported", {"6", csv}) + "\n", ""}));
        const QByteArray bytes = read_bytes(csv);
        QVERIFY(bytes.startsWith(UTF8_BOM));
        const QList<QStringList> rows = parse_csv(QString::fromUtf8(bytes.mid(3)));
        QCOMPARE(rows.size(), 7);
        const QStringList head = rows[0];
        const auto cell = [&](int row, const char *column) {
            return rows[row].value(head.indexOf(column));
        };
        for (const QStringList &row : rows)
            QCOMPARE(row.size(), head.size());
        QCOMPARE(cell(1, "seq"), QString("6"));
        QCOMPARE(cell(1, "verdict"), QString("mismatch"));
        QCOMPARE(cell(1, "found_min"), QString("-20.0"));
        QCOMPARE(cell(1, "found_temperature"), QString("25.37"));
        QCOMPARE(cell(1, "left_max"), QString("50.0"));
        QCOMPARE(cell(1, "differences"), QString("max: 100.0 -> 50.0"));
        // A tag a spreadsheet would take for a formula.
        QCOMPARE(cell(2, "tag"), QString("'=SUM(A1)"));
        QCOMPARE(cell(4, "baud"), QString(""));
        QCOMPARE(cell(4, "port"), QString("tcp://10.0.0.5:502"));
        QCOMPARE(cell(4, "failure"),
                 QString("the save failed: no response from the device (timeout)"));

        const QByteArray history_before = read_bytes(history_path());
        const Run again = cli({"history", "--history", history_url(), "--csv", csv});
        QCOMPARE(again, (Run{2, "", cli_text("en", "file_exists", {"--csv", csv}) + "\n"}));
        QCOMPARE(read_bytes(csv), bytes);
        const Run over =
            cli({"history", "--history", history_url(), "--csv", history_path(), "--append"});
        QCOMPARE(over, (Run{2, "",
                            cli_text("en", "same_file",
                                     {"--csv", history_path(), "--history", history_path()}) +
                                "\n"}));
        QCOMPARE(read_bytes(history_path()), history_before);
    }

    // Refused before the history is opened.
    void history_usage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::newRow("--verdict")
            << QStringList{"--verdict", "good"} << cli_text("en", "bad_verdict", {"good"});
        QTest::newRow("--since") << QStringList{"--since", "yesterday"}
                                 << cli_text("en", "bad_date", {"--since", "yesterday"});
        QTest::newRow("--until, a time cut short")
            << QStringList{"--until", "2024-03-01T10"}
            << cli_text("en", "bad_date", {"--until", "2024-03-01T10"});
        QTest::newRow("--limit") << QStringList{"--limit", "0"}
                                 << cli_text("en", "bad_value", {"--limit", "0"});
        QTest::newRow("--json and --csv") << QStringList{"--json", "--csv", "x.csv"}
                                          << QString(); // a JSON error object on standard output
        QTest::newRow("a word other than verify")
            << QStringList{"check"} << cli_text("en", "extra_argument", {"check"});
    }
    void history_usage() {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        const Run r = cli(QStringList{"history", "--history", history_url()} + args);
        QCOMPARE(r.exit, 2);
        if (!err.isEmpty())
            QCOMPARE(r.err, err + "\n");
        QVERIFY(!QFileInfo::exists(history_path()));
    }

    // history verify: whole, or the first record that does not follow (here one edited in
    // the database behind the program's back), named, with exit 1.
    void history_verify_data() {
        QTest::addColumn<QString>("lang");
        for (const char *lang : {"pt", "en", "es"})
            QTest::newRow(lang) << QString(lang);
    }
    void history_verify() {
        QFETCH(QString, lang);
        fill_listing_history();
        ChainCheck whole;
        whole.records = 6;
        const Run ok = cli({"history", "verify", "--history", history_url()}, lang);
        QCOMPARE(ok, (Run{0, chain_check_text(whole, lang) + "\n", ""}));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
            db.setDatabaseName(history_path());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("UPDATE record SET tag = 'TT-999' WHERE seq = 4"));
            QCOMPARE(q.numRowsAffected(), 1);
            db.close();
        }
        QSqlDatabase::removeDatabase("tamper");
        ChainCheck broken = whole;
        broken.first_broken = 4;
        broken.why = ChainBreak::altered;
        const Run bad = cli({"history", "verify", "--history", history_url()}, lang);
        QCOMPARE(bad, (Run{1, "", chain_check_text(broken, lang) + "\n"}));
        const Run json = cli({"history", "verify", "--history", history_url(), "--json"}, lang);
        QCOMPARE(json.exit, 1);
        const QJsonObject j = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(j.value("whole").toBool(), false);
        QCOMPARE(j.value("first_broken").toInt(), 4);
        QCOMPARE(j.value("text").toString(), QString::fromStdString(describe(broken)));
    }

    // The certificate of a real save, in each language: one A4 page whose text holds the
    // record's values and the language's words. With KORVEL_SCREENSHOTS set, the page is
    // saved there as a PNG to be looked at.
    void certificate_data() {
        QTest::addColumn<QString>("lang");
        for (const char *lang : {"pt", "en", "es"})
            QTest::newRow(lang) << QString(lang);
    }
    void certificate() {
        QFETCH(QString, lang);
        const QString port = port_for("clamp:2:500");
        const Run saved =
            cli(WRITE_ARGS + QStringList{"--port", port, "--history", history_url(), "--technician",
                                         "Ana Souza", "--tag", "TT-101"});
        QCOMPARE(saved.exit, 1); // the maximum is held at 50.0
        const StoredRecord stored = records(history_url()).front();
        const QString pdf = path("certificate.pdf");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM"); // the command chooses the offscreen platform itself
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        const Run r =
            cli({"certificate", "1", "--pdf", pdf, "--history", history_url()}, lang, env);
        QCOMPARE(r, (Run{0, cli_text(lang, "certificate_written", {"1", pdf}) + "\n", ""}));

        QProcess info;
        info.start("pdfinfo", {pdf});
        QVERIFY(info.waitForFinished(30000));
        const QString about = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(about.contains(QRegularExpression("Pages:\\s+1\\n")), qPrintable(about));
        QVERIFY2(about.contains("(A4)"), qPrintable(about));

        const QString text = pdf_text(pdf);
        const SaveRecord &rec = stored.record;
        const QStringList expected{
            t(lang, "cert_title"),
            t(lang, "subtitle"),
            fill(t(lang, "cert_record"), "1"),
            QString::fromUtf8(CONTACT_EMAIL),
            fill(t(lang, "cert_local_time"), local_time_text(rec)),
            utc_time_text(rec),
            "Ana Souza",
            "TT-101",
            connection_text(rec, lang),
            QString::fromStdString(rec.user),
            QString::fromStdString(rec.host),
            QString::fromStdString(stored.uid),
            t(lang, "rec_found"),
            t(lang, "rec_asked"),
            t(lang, "rec_left"),
            field_name("type", lang),
            field_name("min", lang),
            field_name("max", lang),
            field_name("temperature", lang),
            "TC K",
            "TC J",
            "-20.0",
            "1372.0",
            QString::fromUtf8("25.37 °C"),
            "-12.5",
            "50.0",
            verdict_text(Verdict::mismatch, lang),
            difference_text({"max", 100, 50}, lang),
            t(lang, "cert_supervisor"),
            t(lang, "cert_date"),
        };
        // pdftotext keeps the words of a line, not always their spacing.
        QString flat = text;
        flat.replace(QRegularExpression("\\s+"), " ");
        for (const QString &want : expected) {
            QString w = want;
            w.replace(QRegularExpression("\\s+"), " ");
            QVERIFY2(flat.contains(w, Qt::CaseInsensitive),
                     qPrintable(QString("%1 not in:\n%2").arg(want, text)));
        }
        // The as-found, asked and as-left values side by side on their rows.
        QVERIFY2(QRegularExpression(field_name("max", lang) + "\\s+1372\\.0\\s+100\\.0\\s+50\\.0")
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        QVERIFY2(QRegularExpression(field_name("type", lang) + "\\s+TC K\\s+TC J\\s+TC J")
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!shots.isEmpty()) {
            QProcess png;
            png.start("pdftoppm",
                      {"-png", "-r", "90", "-singlefile", pdf, shots + "/certificate-" + lang});
            QVERIFY(png.waitForFinished(30000));
            QCOMPARE(png.exitCode(), 0);
        }
    }

    // A record named by its uid; one that is not there; a --pdf that must not be written.
    void certificate_refusals() {
        const QStringList uids =
            fill_history({listed(0, "TT-101", 1, "/dev/ttyUSB0", Verdict::verified),
                          listed(5, "TT-102", 1, "tcp://10.0.0.5:502", Verdict::failed)});
        const QString pdf = path("by-uid.pdf");
        const Run by_uid = cli({"certificate", uids[0], "--pdf", pdf, "--history", history_url()});
        QCOMPARE(by_uid, (Run{0, cli_text("en", "certificate_written", {"1", pdf}) + "\n", ""}));
        QVERIFY2(pdf_text(pdf).contains("TT-101"), qPrintable(pdf_text(pdf)));
        // A failed save's certificate says why.
        const QString failed = path("failed.pdf");
        QCOMPARE(cli({"certificate", "2", "--pdf", failed, "--history", history_url()}).exit, 0);
        QString words = pdf_text(failed);
        words.replace(QRegularExpression("\\s+"), " ");
        QVERIFY2(words.contains("the save failed: no response from the device (timeout)"),
                 qPrintable(words));
        QVERIFY2(words.contains(t("en", "rec_not_read")), qPrintable(words));

        const Run missing =
            cli({"certificate", "3", "--pdf", path("3.pdf"), "--history", history_url()});
        QCOMPARE(missing, (Run{1, "", cli_text("en", "no_record", {"3"}) + "\n"}));
        QVERIFY(!QFileInfo::exists(path("3.pdf")));

        const QByteArray before = read_bytes(pdf);
        const Run exists = cli({"certificate", "1", "--pdf", pdf, "--history", history_url()});
        QCOMPARE(exists, (Run{2, "", cli_text("en", "file_exists_whole", {"--pdf", pdf}) + "\n"}));
        QCOMPARE(read_bytes(pdf), before);
        QVERIFY(QDir(dir.path()).mkdir("folder.pdf"));
        const Run folder =
            cli({"certificate", "1", "--pdf", path("folder.pdf"), "--history", history_url()});
        QCOMPARE(
            folder,
            (Run{2, "", cli_text("en", "not_regular_file", {"--pdf", path("folder.pdf")}) + "\n"}));
        const QByteArray history_before = read_bytes(history_path());
        const Run over =
            cli({"certificate", "1", "--pdf", history_path(), "--history", history_url()});
        QCOMPARE(over, (Run{2, "",
                            cli_text("en", "same_file",
                                     {"--pdf", history_path(), "--history", history_path()}) +
                                "\n"}));
        QCOMPARE(read_bytes(history_path()), history_before);
    }
};

QTEST_GUILESS_MAIN(TestCliRecord)
#include "test_cli_record.moc"
