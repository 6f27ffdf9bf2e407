// The scan of a bus: the IDs it asks and what each costs on the wire, against the real slave on
// a pseudo-terminal and a real gateway with several units behind it; and korvel-cli scan as its
// users run it.

#include "app/config.h"
#include "cli/args.h"
#include "cli/texts.h"
#include "cli_run.h"
#include "device/connection.h"
#include "device/link_watch.h"
#include "device/rules.h"
#include "device/scan.h"
#include "device/session.h"
#include "device/units.h"
#include "link/modbus_client.h"
#include "rule_texts.h"
#include "slave_fixture.h"
#include "tcp_slave_fixture.h"
#include "transmitter_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include <signal.h>

Q_DECLARE_METATYPE(IdsProblem)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

const Json TRANSMITTER = Json::parse(TRANSMITTER_JSON);

Json with(const char *patch) {
    Json j = TRANSMITTER;
    j.merge_patch(Json::parse(patch));
    return j;
}

std::vector<int> span(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

// The fixture's words (transmitter_fixture.h), as the slave holds them.
const Words HELD{3, 65336, 13720, 2537};

bool same(const Words &a, const Words &b) {
    return a.type == b.type && a.min == b.min && a.max == b.max && a.temperature == b.temperature;
}

// A request as a slave or a gateway logged it: "unit fc@address".
QString request_text(int unit, int function, int address) {
    return QString("%1 fc%2@%3").arg(unit).arg(function).arg(address);
}

QStringList wire(const SlaveFixture &s) {
    QStringList out;
    for (const SlaveRequest &r : s.requests())
        out << request_text(r.unit, r.function, r.address);
    return out;
}

QStringList wire(const TcpSlaveFixture &s) {
    QStringList out;
    for (const TcpSlaveRequest &r : s.requests())
        out << request_text(r.unit, r.function, r.address);
    return out;
}

// What a scan of `ids` sends when `found` answer: one short request each, then the read of
// each one that answered (sensor type, minimum, maximum, temperature).
QStringList scan_wire(const std::vector<int> &ids, const std::vector<int> &found) {
    QStringList out;
    for (const int id : ids) {
        out << request_text(id, 3, 0);
        if (std::find(found.begin(), found.end(), id) != found.end())
            out << request_text(id, 3, 0) << request_text(id, 3, 1) << request_text(id, 3, 2)
                << request_text(id, 4, 0);
    }
    return out;
}

QString cli_text(const char *lang, const char *key, const QStringList &values = {}) {
    return fill_all(QString::fromStdString(text(lang, key)), values);
}

// An ID's line as korvel-cli scan prints it: the read's lines, joined.
QString found_line(int id) {
    const QStringList read{cli_text("en", "type") + " TC K", cli_text("en", "min") + " -20.0",
                           cli_text("en", "max") + " 1372.0",
                           cli_text("en", "temperature") + " " +
                               QString::fromStdString(temperature_text(HELD.temperature))};
    return cli_text("en", "scan_found", {QString::number(id), read.join(", ")});
}

} // namespace

class TestScan : public QObject {
    Q_OBJECT
    std::vector<std::unique_ptr<SlaveFixture>> slaves;
    std::vector<std::unique_ptr<TcpSlaveFixture>> gateways;
    std::unique_ptr<QTemporaryDir> dir;

    SlaveFixture &slave(int unit, const QList<QString> &exceptions = {}) {
        SlaveOptions o = transmitter_slave();
        o.unit = unit;
        o.exceptions = exceptions;
        auto s = std::make_unique<SlaveFixture>();
        if (!s->start(o))
            qFatal("%s", qPrintable(s->error()));
        slaves.push_back(std::move(s));
        return *slaves.back();
    }

    // A gateway with the transmitter's registers at each of `units`.
    TcpSlaveFixture &gateway(bool rtu, const std::vector<int> &units) {
        TcpSlaveOptions o;
        o.rtu_framer = rtu;
        for (const int u : units) {
            o.holding[u] = TRANSMITTER_HOLDING;
            o.input[u] = TRANSMITTER_INPUT;
        }
        auto g = std::make_unique<TcpSlaveFixture>();
        if (!g->start(o))
            qFatal("%s", qPrintable(g->error()));
        gateways.push_back(std::move(g));
        return *gateways.back();
    }

    static std::shared_ptr<Session> opened(const Json &config, const QString &port,
                                           FrameTap tap = nullptr) {
        const TransmitterMap map(config);
        auto made = Session::make(map, {port.toStdString(), preselected_baud(map), 1}, tap);
        if (made.error || (*made.value)->open().error)
            return nullptr;
        return *made.value;
    }

    static ScanPlan plan_of(const std::vector<int> &ids) {
        ScanPlan p;
        p.ids = ids;
        p.read = *plan_read(TransmitterMap(TRANSMITTER)).value;
        return p;
    }

    QString config_file(const Json &config = TRANSMITTER) {
        const QString path = dir->filePath("config.json");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray::fromStdString(config.dump()));
        return path;
    }

    Run scan_cli(const QStringList &args) {
        return run_cli(QStringList{"scan", "--lang", "en", "--config", config_file()} + args,
                       dir->path());
    }

  private slots:
    void initTestCase() {
        for (const QString &missing : {SlaveFixture::missing(), TcpSlaveFixture::missing()})
            if (!missing.isEmpty())
                QFAIL(qPrintable(missing));
    }
    void init() { dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() {
        slaves.clear();
        gateways.clear();
    }

    void parse_ids_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<int>>("ids");
        QTest::addColumn<IdsProblem>("problem");
        QTest::addColumn<QString>("part");
        const auto ok = [](const char *row, const char *text, std::vector<int> ids) {
            QTest::newRow(row) << text << ids << IdsProblem::empty << QString();
        };
        const auto bad = [](const char *row, const char *text, IdsProblem p, const char *part) {
            QTest::newRow(row) << text << std::vector<int>{} << p << part;
        };
        ok("every ID", "1-247", span(SLAVE_LOW, SLAVE_HIGH));
        ok("one", "5", {5});
        ok("a range and one", "1-10,20", [] {
            auto ids = span(1, 10);
            ids.push_back(20);
            return ids;
        }());
        ok("spaces around the numbers", " 3 - 5 , 9 ", {3, 4, 5, 9});
        ok("each once, in the order given", "9,3-4,3,9", {9, 3, 4});
        ok("a range of one", "7-7", {7});
        bad("nothing", "", IdsProblem::empty, "");
        bad("an empty piece", "1,,3", IdsProblem::empty, "");
        bad("a trailing comma", "1,", IdsProblem::empty, "");
        bad("a word", "abc", IdsProblem::not_an_id, "abc");
        bad("an open range", "1-", IdsProblem::not_an_id, "1-");
        bad("a sign", "-5", IdsProblem::not_an_id, "-5");
        bad("a plus", "+5", IdsProblem::not_an_id, "+5");
        bad("two dashes", "1-2-3", IdsProblem::not_an_id, "1-2-3");
        bad("a fraction", "2.5", IdsProblem::not_an_id, "2.5");
        bad("the broadcast", "0", IdsProblem::outside, "0");
        bad("the broadcast in a range", "0-5", IdsProblem::outside, "0-5");
        bad("a reserved ID", "248", IdsProblem::outside, "248");
        bad("past the IDs", "1-300", IdsProblem::outside, "1-300");
        bad("a huge number", "99999999999999999999", IdsProblem::outside, "99999999999999999999");
        bad("backwards", "10-5", IdsProblem::backwards, "10-5");
        bad("the second piece", "1-3, x", IdsProblem::not_an_id, "x");
    }
    void parse_ids() {
        QFETCH(QString, text);
        QFETCH(std::vector<int>, ids);
        QFETCH(IdsProblem, problem);
        QFETCH(QString, part);
        const auto r = ::parse_ids(text.toStdString());
        if (ids.empty()) {
            QVERIFY(r.error);
            QCOMPARE(r.error->problem, problem);
            QCOMPARE(QString::fromStdString(r.error->part), part);
        } else {
            QVERIFY(r.ok());
            QCOMPARE(*r.value, ids);
        }
    }

    // Each ID's request waits as long as it takes on the wire (8 bytes at the framing's
    // character length) plus the wait; once, with no hold-off and no framing check. A
    // gateway's times are at the configured rate.
    void scan_ask_data() {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("wait_ms");
        QTest::addColumn<int>("wire_us");
        // 8 bytes of 10 bits at 9600 baud: 8333.3 us, rounded up.
        QTest::newRow("9600 8N1") << "{}"
                                  << "serial" << 9600 << 50 << 8334;
        QTest::newRow("19200 8E1") << R"({"parity": "E"})"
                                   << "serial" << 19200 << 50 << 4584;
        QTest::newRow("1200 8N2, 200 ms") << R"({"stopbits": 2})"
                                          << "serial" << 1200 << 200 << 73334;
        QTest::newRow("gateway, configured 9600") << R"({"baudrate": 9600})"
                                                  << "tcp://127.0.0.1:1" << 0 << 50 << 8334;
        QTest::newRow("gateway, configured 115200") << R"({"baudrate": 115200})"
                                                    << "rtu+tcp://127.0.0.1:1" << 0 << 50 << 695;
    }
    void scan_ask() {
        QFETCH(QString, patch);
        QFETCH(QString, port);
        QFETCH(int, baud);
        QFETCH(int, wait_ms);
        QFETCH(int, wire_us);
        const TransmitterMap map(with(patch.toUtf8().constData()));
        // Made, never opened: the terms are known before anything goes out.
        const auto made = Session::make(map, {port.toStdString(), baud, 1});
        QVERIFY(made.ok());
        const Session &s = **made.value;
        const Ask a = ::scan_ask(s, 42, scan_baud(s, map), std::chrono::milliseconds(wait_ms));
        QCOMPARE(a.slave, 42);
        QCOMPARE(qint64(a.timeout.count()), qint64(wire_us) + wait_ms * 1000);
        QCOMPARE(a.retries, 0);
        QCOMPARE(qint64(a.late_margin.count()), qint64(0));
        QVERIFY(!a.framing_check);
    }

    // The serial slave serves one unit: a scan of 1..10 finds it and only it, asks every other
    // ID once, and reads the one found in full, progress told after each ID.
    void serial_scan_finds_the_one_unit() {
        SlaveFixture &s = slave(7);
        const auto link = opened(TRANSMITTER, s.port());
        QVERIFY(link);
        const std::atomic<bool> cancel{false};
        QStringList steps;
        const ScanReport r =
            scan_bus(*link, plan_of(span(1, 10)), TRANSMITTER, cancel, [&](const ScanStep &step) {
                steps << QString("%1 %2/%3%4")
                             .arg(step.id)
                             .arg(step.done)
                             .arg(step.count)
                             .arg(step.found ? " found" : "");
            });
        QCOMPARE(int(r.found.size()), 1);
        const ScanFound &f = r.found.front();
        QCOMPARE(f.id, 7);
        QVERIFY(!f.failure);
        QVERIFY(same(*f.words, HELD));
        QCOMPARE(QString::fromStdString(f.shown->type_name.value_or("")), QString("TC K"));
        QCOMPARE(f.shown->min, -20.0);
        QCOMPARE(f.shown->max, 1372.0);
        QCOMPARE(QString::fromStdString(f.shown->temperature),
                 QString::fromStdString(temperature_text(HELD.temperature)));
        QCOMPARE(int(r.asked), 10);
        QVERIFY(!r.stopped && !r.line_failure);
        QCOMPARE(steps, (QStringList{"1 1/10", "2 2/10", "3 3/10", "4 4/10", "5 5/10", "6 6/10",
                                     "7 7/10 found", "8 8/10", "9 9/10", "10 10/10"}));
        QCOMPARE(wire(s), scan_wire(span(1, 10), {7}));
        link->close();
    }

    // An exception answer is a device too: it is listed with the read's failure.
    void an_exception_answer_is_a_device() {
        SlaveFixture &s = slave(4, {"3:0:2"});
        const auto link = opened(TRANSMITTER, s.port());
        QVERIFY(link);
        const std::atomic<bool> cancel{false};
        const ScanReport r = scan_bus(*link, plan_of(span(3, 5)), TRANSMITTER, cancel);
        QCOMPARE(int(r.found.size()), 1);
        QCOMPARE(r.found.front().id, 4);
        QVERIFY(!r.found.front().words);
        QCOMPARE(r.found.front().failure->kind, LinkFailure::exception);
        QCOMPARE(r.found.front().failure->code, 2LL);
        // The read stops at its first failure, tried once more by the link's own terms.
        QCOMPARE(wire(s), (QStringList{request_text(3, 3, 0), request_text(4, 3, 0),
                                       request_text(4, 3, 0), request_text(5, 3, 0)}));
    }

    // A cancel is seen before the next ID: what was found stays, nothing more is asked.
    void cancel_keeps_what_was_found() {
        SlaveFixture &s = slave(3);
        const auto link = opened(TRANSMITTER, s.port());
        QVERIFY(link);
        std::atomic<bool> cancel{false};
        const ScanReport r =
            scan_bus(*link, plan_of(span(1, 10)), TRANSMITTER, cancel, [&](const ScanStep &step) {
                if (step.id == 4)
                    cancel = true;
            });
        QVERIFY(r.stopped);
        QCOMPARE(int(r.asked), 4);
        QCOMPARE(int(r.found.size()), 1);
        QCOMPARE(r.found.front().id, 3);
        QVERIFY(same(*r.found.front().words, HELD));
        QCOMPARE(wire(s), scan_wire(span(1, 4), {3}));
    }

    // The line itself failing ends the scan there, with what was found; a silent ID does not.
    void a_failed_line_ends_the_scan() {
        SlaveFixture &s = slave(2);
        const auto link = opened(TRANSMITTER, s.port());
        QVERIFY(link);
        const std::atomic<bool> cancel{false};
        // As the window's link is closed when the watch loses it.
        const ScanReport r =
            scan_bus(*link, plan_of(span(1, 10)), TRANSMITTER, cancel, [&](const ScanStep &step) {
                if (step.id == 3)
                    link->close();
            });
        QCOMPARE(r.line_failure->kind, LinkFailure::closed);
        QVERIFY(!r.stopped);
        QCOMPARE(int(r.asked), 3);
        QCOMPARE(int(r.found.size()), 1);
        QCOMPARE(r.found.front().id, 2);
        QCOMPARE(wire(s), scan_wire(span(1, 3), {2}));
    }

    // Several units behind a gateway, in either framing: each found and read, each other ID
    // asked once.
    void gateway_scan_finds_every_unit_data() {
        QTest::addColumn<bool>("rtu");
        QTest::newRow("Modbus TCP") << false;
        QTest::newRow("RTU over TCP") << true;
    }
    void gateway_scan_finds_every_unit() {
        QFETCH(bool, rtu);
        TcpSlaveFixture &g = gateway(rtu, {2, 5, 6});
        // The gateway logs what reached a unit behind it; the link tells what it sent.
        std::map<FrameKind, int> told;
        const auto link =
            opened(TRANSMITTER, g.url(), [&](const FrameRecord &f) { ++told[f.kind]; });
        QVERIFY(link);
        const std::atomic<bool> cancel{false};
        const ScanReport r = scan_bus(*link, plan_of(span(1, 8)), TRANSMITTER, cancel);
        QVERIFY(!r.line_failure && !r.stopped);
        QCOMPARE(int(r.asked), 8);
        QList<int> ids;
        for (const ScanFound &f : r.found) {
            ids << f.id;
            QVERIFY(f.words && same(*f.words, HELD));
        }
        QCOMPARE(ids, (QList<int>{2, 5, 6}));
        QCOMPARE(wire(g), scan_wire({2, 5, 6}, {2, 5, 6}));
        // Each silent ID asked once.
        QCOMPARE(told[FrameKind::request], 8 + 3 * 4);
        QCOMPARE(told[FrameKind::timeout], 5);
        link->close();
    }

    // A gateway's own exceptions 10 and 11 say it reached no device there: such an ID is
    // silent, not found.
    void gateway_exceptions_are_no_device_data() {
        QTest::addColumn<int>("code");
        QTest::newRow("10, path unavailable") << 10;
        QTest::newRow("11, target failed to respond") << 11;
    }
    void gateway_exceptions_are_no_device() {
        QFETCH(int, code);
        TcpSlaveFixture &g = gateway(false, {3});
        TcpFaultProxy proxy;
        QVERIFY2(proxy.start(g.port(), false), qPrintable(proxy.error()));
        QVERIFY(proxy.queue(QString("exception %1 times=2").arg(code)));
        const auto link = opened(TRANSMITTER, proxy.url());
        QVERIFY(link);
        const std::atomic<bool> cancel{false};
        const ScanReport r = scan_bus(*link, plan_of(span(1, 4)), TRANSMITTER, cancel);
        QVERIFY2(!r.line_failure, qPrintable(proxy.log()));
        QCOMPARE(int(r.found.size()), 1);
        QCOMPARE(r.found.front().id, 3);
        // The proxy answered IDs 1 and 2 itself; ID 4 reached no unit.
        QCOMPARE(wire(g), scan_wire({3}, {3}));
        link->close();
    }

    // The gateway going away mid-scan is the line failing: the scan ends with what it found.
    void a_gateway_gone_ends_the_scan() {
        TcpSlaveFixture &g = gateway(false, {1});
        const auto link = opened(TRANSMITTER, g.url());
        QVERIFY(link);
        const std::atomic<bool> cancel{false};
        const ScanReport r =
            scan_bus(*link, plan_of(span(1, 6)), TRANSMITTER, cancel, [&](const ScanStep &step) {
                if (step.id == 2)
                    g.stop();
            });
        QVERIFY(r.line_failure);
        QVERIFY2(port_failed(*r.line_failure), english_text(*r.line_failure).c_str());
        QCOMPARE(int(r.asked), 2);
        QCOMPARE(int(r.found.size()), 1);
        QCOMPARE(r.found.front().id, 1);
        link->close();
    }

    // korvel-cli scan prints each ID that answers as read prints it, then how many answered.
    void cli_text_output() {
        SlaveFixture &s = slave(7);
        const Run r = scan_cli({"--port", s.port(), "--ids", "1-10"});
        QCOMPARE(r,
                 (Run{0, found_line(7) + "\n" + cli_text("en", "scan_summary", {"1", "10"}) + "\n",
                      ""}));
    }

    void cli_json_output_data() {
        QTest::addColumn<bool>("network");
        QTest::newRow("serial") << false;
        QTest::newRow("gateway") << true;
    }
    void cli_json_output() {
        QFETCH(bool, network);
        const std::vector<int> units = network ? std::vector<int>{2, 4} : std::vector<int>{4};
        const QString port = network ? gateway(false, units).url() : slave(4).port();
        const Run r = scan_cli({"--port", port, "--ids", "1-5", "--json"});
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.err, QString());
        const QJsonObject j = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(j["port"].toString(), port);
        QCOMPARE(j["asked"].toInt(), 5);
        QVERIFY(!j.contains("interrupted") && !j.contains("error") && !j.contains("id"));
        // A gateway's rate is its own.
        QCOMPARE(j["baud"].isNull(), network);
        const QJsonArray found = j["found"].toArray();
        QCOMPARE(found.size(), int(units.size()));
        for (int i = 0; i < found.size(); ++i) {
            const QJsonObject f = found[i].toObject();
            QCOMPARE(f["id"].toInt(), units[size_t(i)]);
            QCOMPARE(f["type"].toString(), QString("TC K"));
            QCOMPARE(f["type_code"].toInt(), int(HELD.type));
            QCOMPARE(f["min"].toDouble(), -20.0);
            QCOMPARE(f["max"].toDouble(), 1372.0);
            QCOMPARE(f["temperature"].toDouble(), 25.37);
            QCOMPARE(f["words"].toObject()["min"].toInt(), int(HELD.min));
        }
    }

    // Nothing answering is a failure of the scan, said on standard error.
    void cli_none_answers() {
        SlaveFixture &s = slave(9);
        const Run r = scan_cli({"--port", s.port(), "--ids", "1-3", "--wait", "20"});
        QCOMPARE(r, (Run{1, "", cli_text("en", "scan_none", {"3"}) + "\n"}));
        QCOMPARE(wire(s), scan_wire(span(1, 3), {}));
    }

    // Ctrl-C stops the scan after the ID being asked: what was found is printed, and the exit
    // status is the shell's for Ctrl-C.
    void cli_interrupted_data() {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }
    void cli_interrupted() {
        QFETCH(bool, json);
        SlaveFixture &s = slave(2);
        QStringList args{"scan",   "--lang", "en",    "--config", config_file(),
                         "--port", s.port(), "--ids", "1-247"};
        if (json)
            args << "--json";
        QProcess p;
        p.setWorkingDirectory(dir->path());
        p.start(KORVEL_CLI, args);
        // ID 1, ID 2 and its read, then ID 3 and 4: the one found is behind.
        QVERIFY(s.wait_for_requests(8));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), cli_text("en", "interrupted") + "\n");
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const int asked = wire(s).size() - 4;
        QVERIFY(asked < 247);
        if (json) {
            const QJsonObject j = QJsonDocument::fromJson(out.toUtf8()).object();
            QVERIFY(j["interrupted"].toBool());
            QCOMPARE(j["asked"].toInt(), asked);
            QCOMPARE(j["found"].toArray().size(), 1);
            QCOMPARE(j["found"].toArray()[0].toObject()["id"].toInt(), 2);
        } else {
            QCOMPARE(out, found_line(2) + "\n" +
                              cli_text("en", "scan_summary", {"1", QString::number(asked)}) + "\n");
        }
    }

    // Bad usage is refused before any port is opened (the port named does not exist: an open
    // would fail with status 1).
    void cli_usage_errors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("values");
        const QString none = QDir::temp().filePath("no-such-port");
        QTest::newRow("broadcast") << QStringList{"--port", none, "--ids", "0"}
                                   << "scan_ids_outside" << QStringList{"0", "0"};
        QTest::newRow("reserved") << QStringList{"--port", none, "--ids", "1-10,250"}
                                  << "scan_ids_outside" << QStringList{"1-10,250", "250"};
        QTest::newRow("backwards") << QStringList{"--port", none, "--ids", "9-3"}
                                   << "scan_ids_backwards" << QStringList{"9-3", "9-3"};
        QTest::newRow("not an ID") << QStringList{"--port", none, "--ids", "1-x"}
                                   << "scan_ids_not_an_id" << QStringList{"1-x", "1-x"};
        QTest::newRow("an empty piece") << QStringList{"--port", none, "--ids", "1,,2"}
                                        << "scan_ids_empty" << QStringList{"1,,2"};
        QTest::newRow("no wait") << QStringList{"--port", none, "--wait", "0"} << "bad_value"
                                 << QStringList{"--wait", "0"};
        QTest::newRow("too long a wait") << QStringList{"--port", none, "--wait", "10001"}
                                         << "bad_value" << QStringList{"--wait", "10001"};
        QTest::newRow("a wait in words") << QStringList{"--port", none, "--wait", "short"}
                                         << "bad_value" << QStringList{"--wait", "short"};
        QTest::newRow("a rate with a gateway")
            << QStringList{"--port", "tcp://127.0.0.1", "--baud", "9600"} << "baud_with_gateway"
            << QStringList{"--baud", "tcp://127.0.0.1:502"};
        QTest::newRow("the command's options only")
            << QStringList{"--port", none, "--id", "3"} << "unknown_option"
            << QStringList{"--id", "scan "};
    }
    void cli_usage_errors() {
        QFETCH(QStringList, args);
        QFETCH(QString, key);
        QFETCH(QStringList, values);
        std::vector<std::string> v;
        for (const QString &s : values)
            v.push_back(s.toStdString());
        const QString said = QString::fromStdString(render({key.toStdString(), v}, "en"));
        QCOMPARE(scan_cli(args), (Run{2, "", said + "\n"}));
    }

    // --baud with config.json's gateway is refused as with --port's.
    void cli_rate_with_the_configured_gateway() {
        const QString config = config_file(with("{\"port\": \"rtu+tcp://127.0.0.1:1502\"}"));
        const Run r =
            run_cli({"scan", "--lang", "en", "--config", config, "--baud", "9600"}, dir->path());
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.err, QString::fromStdString(render(
                            {"baud_with_gateway", {"--baud", "rtu+tcp://127.0.0.1:1502"}}, "en")) +
                            "\n");
    }

    void cli_help() {
        for (const char *lang : {"pt", "en", "es"}) {
            const Run r = run_cli({"scan", "--help", "--lang", lang}, dir->path());
            QCOMPARE(r, (Run{0, cli_text(lang, "help_scan", {offered_rates_text()}), ""}));
            QVERIFY(cli_text(lang, "help").contains("  scan "));
        }
    }
};

QTEST_GUILESS_MAIN(TestScan)
#include "test_scan.moc"
