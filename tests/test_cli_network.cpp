// korvel-cli through gateways on the network, as its users run it: the executable against real
// Modbus TCP and RTU-over-TCP gateways (pymodbus's own servers on loopback), and a faulty
// network in front of them for the failures. Judged from the outside: the exit status, what
// the tool printed (in the catalogue's words), and what each gateway was asked.

#include "app/config.h"
#include "cli/texts.h"
#include "cli_run.h"
#include "device/session.h"
#include "link/endpoint.h"
#include "slave_fixture.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "transmitter_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Builds the expected wording from the tool's own text table, so rewording a text breaks no test,
// while using the wrong key or the wrong values does. `values` fill the text's gaps in order.
QString cli_text(const char *lang, const char *key, const QStringList &values = {}) {
    return fill_all(QString::fromStdString(text(lang, key)), values);
}

// The same for the shared catalogue, which words the failures of the link. Keep the two apart: a
// key is looked up in just one of the tables.
QString catalogue(const char *lang, const char *key, const QStringList &values = {}) {
    return fill_all(catalogue_text(lang, key), values);
}

// A QVERIFY that fails here marks the test failed but returns from this helper alone, so the
// caller runs on to its next line.
void write_file(const QString &path, const QByteArray &data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A file that can't be opened reads as empty text. A report that was never written therefore shows
// up as zero rows, and the row count check in the batch test fails.
QString read_file(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// HOST:PORT of a gateway's URL, as the link's failures name it.
QString where(const QString &url) {
    return url.mid(url.indexOf("://") + 3);
}

// The writes a gateway got for `unit`: "function:address:value".
QStringList writes_to(const TcpSlaveFixture &g, int unit) {
    // Functions 6 and 16 are Modbus's single and multiple register writes; reads are left out. The
    // list keeps the order of the gateway's requests, so comparing it checks the order of writes
    // too. Only the first value of a request is shown, 0 if it carried none.
    QStringList out;
    for (const TcpSlaveRequest &r : g.requests())
        if (r.unit == unit && (r.function == 6 || r.function == 16))
            out << QString("%1:%2:%3").arg(r.function).arg(r.address).arg(r.values.value(0));
    return out;
}

// The serial counterpart of writes_to, in the same format so that both compare with WRITTEN. It
// doesn't filter by unit.
QStringList writes_of(const SlaveFixture &s) {
    QStringList out;
    for (const SlaveRequest &r : s.requests())
        if (r.function == 6 || r.function == 16)
            out << QString("%1:%2:%3").arg(r.function).arg(r.address).arg(r.values.value(0));
    return out;
}

// The write that every row below asks for: TC J (2), -12.5 (65411 at scale 10), 100.0 (1000).
const QStringList WRITE_ARGS{"--type", "TC J", "--min", "-12.5", "--max", "100"};
// Registers hold 16 bits, so -12.5 at scale 10 is -125, sent as 65536 - 125 = 65411. The type goes
// to address 0 with function 16, then the limits to 1 and 2 with function 6; a change in that
// order or in the functions fails every comparison with this list.
const QStringList WRITTEN{"16:0:2", "6:1:65411", "6:2:1000"};

// Fields of a report record by the header's names.
QMap<QString, QString> record(const QStringList &header, const QStringList &fields) {
    // Stops at the shorter of the two lists. A column that is missing reads as an empty string
    // from the map, so comparing it with a real value fails instead of crashing.
    QMap<QString, QString> m;
    for (int i = 0; i < header.size() && i < fields.size(); ++i)
        m[header[i]] = fields[i];
    return m;
}

// A record per line; the reports below hold no quoted field with a line break.
QList<QStringList> csv_rows(const QString &text) {
    // Blank lines are skipped, which also takes care of the line break that ends the file.
    QList<QStringList> rows;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        QStringList fields;
        QString field;
        bool quoted = false;
        // A quote only switches the state and is not kept, so "a,b" in quotes is one field a,b. A
        // doubled quote inside a quoted field switches twice and vanishes. A carriage return is
        // dropped, so CRLF files read the same.
        for (const QChar c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                fields << field, field.clear();
            else if (c != '\r')
                field += c;
        }
        // No comma follows the last field, so it is added here. A line ending in a comma gets an
        // empty last field this way, which keeps the fields in step with the header.
        rows << (fields << field);
    }
    return rows;
}

} // namespace

// Lets LinkError be the type of a test data column, as gateway_answers_worded_data uses it. It has
// to stand at global scope, outside the unnamed namespace, and before that use.
Q_DECLARE_METATYPE(LinkError)

class TestCliNetwork : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Held by pointer because start_gateway hands out references: the batch test keeps two at
    // once, and a vector of plain objects could move the first when the second is added.
    std::vector<std::unique_ptr<TcpSlaveFixture>> gateways;
    std::vector<std::unique_ptr<SlaveFixture>> slaves;
    // Null unless the running test put a proxy in front of its gateway. failures() and cleanup()
    // rely on that to tell whether there is one.
    std::unique_ptr<TcpFaultProxy> proxy;

    QString path(const QString &name) const { return dir.filePath(name); }

    // Each call starts again from TRANSMITTER_JSON, so patches never add up. The patch follows the
    // JSON merge rules: a member given replaces the old one, a null removes it, and "{}" changes
    // nothing.
    void config(const QByteArray &patch = "{}") {
        Json j = Json::parse(TRANSMITTER_JSON);
        j.merge_patch(Json::parse(patch.constData()));
        write_file(path("config.json"), QByteArray::fromStdString(j.dump()));
    }

    // Takes the arguments by value and appends the config file and the language, so callers must
    // not pass those two themselves. Every run reads the config.json that config() wrote last.
    Run cli(QStringList args, const QString &lang = "en") {
        args << "--config" << path("config.json") << "--lang" << lang;
        return run_cli(args, dir.path());
    }

    // Starts a new gateway on each call and keeps it until cleanup(), so the reference is good for
    // the whole test but not beyond it.
    TcpSlaveFixture &start_gateway(bool rtu) {
        auto g = std::make_unique<TcpSlaveFixture>();
        // qFatal and not QVERIFY, since QVERIFY returns without a value and this function must
        // return a reference. It ends the whole run, not just the row.
        if (!g->start(transmitter_tcp_slave(rtu)))
            qFatal("%s", qPrintable(g->error()));
        // `g` is empty after the move, so the reference has to be taken from the vector.
        gateways.push_back(std::move(g));
        return *gateways.back();
    }

    // A faulty network in front of a gateway of its own.
    TcpFaultProxy &start_proxy(bool rtu) {
        // The one `rtu` goes to both the gateway and the proxy, so the two agree on the framing of
        // what passes between them.
        const TcpSlaveFixture &g = start_gateway(rtu);
        proxy = std::make_unique<TcpFaultProxy>();
        // The proxy forwards to the gateway's port; the gateway must therefore be running, and its
        // port known, before the proxy starts.
        if (!proxy->start(g.port(), rtu))
            qFatal("%s", qPrintable(proxy->error()));
        return *proxy;
    }

    // What a row names as its port: "tcp" or "rtu" (a gateway in that framing), "tcp>rtu"
    // (rtu+tcp:// to a Modbus TCP gateway) and "rtu>tcp" (the other way round), "proxy:FAULT"
    // (a Modbus TCP gateway behind the faulty network, FAULT queued).
    QString port_for(const QString &setup) {
        // The prefix has six characters, so what follows it is the fault as the proxy takes it:
        // "proxy:close times=2" queues "close times=2". It is queued before the URL is returned,
        // hence before the tool can connect.
        if (setup.startsWith("proxy:")) {
            TcpFaultProxy &p = start_proxy(false);
            if (!p.queue(setup.mid(6)))
                qFatal("the proxy refused %s", qPrintable(setup));
            return p.url();
        }
        // The left side of the name decides which gateway is started, so "rtu" and "rtu>tcp" both
        // start an RTU-over-TCP one. The right side changes only the URL.
        const bool rtu = setup.startsWith("rtu");
        const QString url = start_gateway(rtu).url();
        if (!setup.contains('>'))
            return url;
        const QString other = rtu ? QString(MODBUS_TCP_SCHEME) : QString(RTU_OVER_TCP_SCHEME);
        return other + where(url);
    }

    // The checks of a doctor's JSON object by name.
    static QMap<QString, QJsonObject> checks_of(const QString &out) {
        // Output that is not JSON gives an empty map, and the verdicts then read as empty strings
        // and fail. The map sorts by name and would merge two checks of one name, so doctor()
        // compares the order and the number of checks from the array itself.
        QMap<QString, QJsonObject> m;
        const QJsonObject o = QJsonDocument::fromJson(out.toUtf8()).object();
        for (const QJsonValue v : o["checks"].toArray())
            m[v.toObject()["name"].toString()] = v.toObject();
        return m;
    }

  private slots:
    void initTestCase() {
        // A fixture that lacks something it needs says so in words. The failure here keeps the
        // other tests from running, so a machine without the servers shows a failed run, not a
        // passed one.
        for (const QString &missing : {TcpSlaveFixture::missing(), SlaveFixture::missing()})
            if (!missing.isEmpty())
                QFAIL(qPrintable(missing));
        QVERIFY(dir.isValid());
    }
    // Runs before each row, so a port patched into config.json by one row of usage() does not
    // reach the next.
    void init() { config(); }
    void cleanup() {
        // The proxy's log goes with the proxy, so it has to be printed before the reset below.
        if (QTest::currentTestFailed() && proxy)
            qWarning("proxy log:\n%s", qPrintable(proxy->log()));
        // The proxy goes first because it stands in front of a gateway. The gateways are new in
        // each row, so their request lists start empty and the tests can compare them whole.
        proxy.reset();
        gateways.clear();
        slaves.clear();
    }

    // Every failure of the network worded in each language: the catalogue's own text, never
    // the link's English for logs, nor a key left unfilled.
    void network_failures_worded_data() {
        // The kind travels as an int and is cast back in the test. The types streamed into a row
        // must match the columns exactly, hence the int(...) and the LL on the codes.
        QTest::addColumn<int>("kind");
        QTest::addColumn<long long>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("values");
        // An address reserved for documentation. The test only builds texts and connects to
        // nothing.
        const QString gw = "192.0.2.7:502";
        // The return type is spelled out because a plain lambda would return a copy, and QTestData
        // can't be copied; the values must also land in the row QTest keeps.
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        row("bad_endpoint") << int(LinkFailure::bad_endpoint) << 0LL << "link_bad_endpoint"
                            << QStringList{"tcp://a b"};
        row("name_not_resolved") << int(LinkFailure::name_not_resolved) << -2LL
                                 << "link_name_not_resolved" << QStringList{"gw.plant"};
        row("connection_refused") << int(LinkFailure::connection_refused) << 111LL
                                  << "link_connection_refused" << QStringList{gw};
        row("no_route") << int(LinkFailure::no_route) << 113LL << "link_no_route"
                        << QStringList{gw};
        // The one row whose code shows in the words: 3000 comes back as the text's second value,
        // after the address.
        row("connect_timeout") << int(LinkFailure::connect_timeout) << 3000LL
                               << "link_connect_timeout" << QStringList{gw, "3000"};
        row("connection_closed") << int(LinkFailure::connection_closed) << 0LL
                                 << "link_connection_closed" << QStringList{gw};
        // A text with no gaps. The list is empty, so the test builds the error with an empty name.
        row("gateway_broadcast") << int(LinkFailure::gateway_broadcast) << 0LL
                                 << "link_gateway_broadcast" << QStringList{};
    }
    void network_failures_worded() {
        QFETCH(int, kind);
        QFETCH(long long, code);
        QFETCH(QString, key);
        QFETCH(QStringList, values);
        // The first value doubles as the name or address the error carries; value(0) gives an
        // empty string for the row that has none.
        const LinkError e{LinkFailure(kind), code, values.value(0).toStdString()};
        QSet<QString> said;
        for (const char *lang : {"pt", "en", "es"}) {
            const QString t = link_error_text(e, lang);
            QCOMPARE(t, catalogue(lang, qPrintable(key), values));
            // The comparison above reads both sides from one catalogue, so it could still hold if
            // a text were missing and its key came back instead, or if a gap were left open on
            // both sides. This line catches those cases.
            QVERIFY2(!t.contains("{}") && !t.startsWith("link_"), qPrintable(t));
            said.insert(t);
        }
        // Three languages, three texts; Portuguese and Spanish are not the log's English.
        QCOMPARE(said.size(), 3);
        QVERIFY(link_error_text(e, "pt") != QString::fromStdString(english_text(e)));
    }

    // The other framing names the framing the gateway speaks, and the port that asks for it;
    // the gateway's exceptions 10 and 11 say that it could not reach the transmitter.
    void gateway_answers_worded_data() {
        QTest::addColumn<LinkError>("error");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("values"); // the values; "@KEY" a catalogue text
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // For other_framing the code tells what the gateway speaks: 1 is Modbus TCP, 2 is RTU over
        // TCP. The values are, in order, the address, the framing spoken, the framing asked for
        // and the URL to use instead.
        row("speaks Modbus TCP") << LinkError{LinkFailure::other_framing, 1, "10.1.1.5:4001"}
                                 << "link_other_framing"
                                 << QStringList{"10.1.1.5:4001", "@framing_modbus_tcp",
                                                "@framing_rtu_over_tcp", "tcp://10.1.1.5:4001"};
        // An IPv6 host keeps its brackets in the words and in the suggested URL, or its colons
        // would run into the port's.
        row("speaks RTU over TCP")
            << LinkError{LinkFailure::other_framing, 2, "[::1]:502"} << "link_other_framing"
            << QStringList{"[::1]:502", "@framing_rtu_over_tcp", "@framing_modbus_tcp",
                           "rtu+tcp://[::1]:502"};
        // The error has no address, and the text asks for none: just the number and the meaning of
        // the exception. Codes 10 and 11 choose the gateway's wording, and code 2 below the
        // ordinary one.
        row("exception 10") << LinkError{LinkFailure::exception, 10, {}} << "link_gateway_exception"
                            << QStringList{"10", "@exc_10"};
        row("exception 11") << LinkError{LinkFailure::exception, 11, {}} << "link_gateway_exception"
                            << QStringList{"11", "@exc_11"};
        // The transmitter's own exception stays the device's.
        row("exception 2") << LinkError{LinkFailure::exception, 2, {}} << "link_exception"
                           << QStringList{"2", "@exc_2"};
    }
    void gateway_answers_worded() {
        QFETCH(LinkError, error);
        QFETCH(QString, key);
        QFETCH(QStringList, values);
        for (const char *lang : {"pt", "en", "es"}) {
            QStringList filled;
            // Resolved inside the language loop, since the name of a framing or an exception
            // differs by language. Values without the "@", such as addresses and numbers, go in as
            // they are.
            for (const QString &v : values)
                filled << (v.startsWith('@') ? catalogue_text(lang, v.mid(1)) : v);
            QCOMPARE(link_error_text(error, lang), catalogue(lang, qPrintable(key), filled));
        }
    }

    // read and write through both kinds of gateway, at either of the transmitter's IDs behind
    // it; the port as its one name in the JSON form.
    void read_and_write_data() {
        QTest::addColumn<bool>("rtu");
        QTest::addColumn<QString>("host"); // as typed in --port
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("lang");
        QTest::newRow("Modbus TCP") << false << "127.0.0.1" << 1 << "pt";
        // Host names ignore case, so the name typed in capitals must come back in small letters in
        // the JSON form.
        QTest::newRow("Modbus TCP, ID 7, name in capitals") << false << "LocalHost" << 7 << "en";
        QTest::newRow("RTU over TCP") << true << "127.0.0.1" << 1 << "es";
        QTest::newRow("RTU over TCP, ID 7") << true << "127.0.0.1" << 7 << "en";
    }
    void read_and_write() {
        QFETCH(bool, rtu);
        QFETCH(QString, host);
        QFETCH(int, id);
        QFETCH(QString, lang);
        const TcpSlaveFixture &g = start_gateway(rtu);
        const QString scheme = rtu ? RTU_OVER_TCP_SCHEME : MODBUS_TCP_SCHEME;
        const QString typed = scheme + host + ":" + QString::number(g.port());
        const QString name = scheme + host.toLower() + ":" + QString::number(g.port());
        const QStringList at{"--port", typed, "--id", QString::number(id)};
        const std::string code = lang.toStdString();

        Run r = cli(QStringList{"read"} + at, lang);
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.err, QString());
        const auto label = [&](const char *key) { return cli_text(code.c_str(), key) + " "; };
        // The whole output is compared, labels in the row's language. The type, the limits and the
        // temperature are what the simulated transmitter starts with, so a change in its fixture
        // has to be followed here.
        QCOMPARE(r.out, label("type") + "TC K\n" + label("min") + "-20.0\n" + label("max") +
                            "1372.0\n" + label("temperature") + QString::fromUtf8("25.37 °C\n"));

        r = cli(QStringList{"read", "--json"} + at, lang);
        QCOMPARE(r.exit, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(o["port"].toString(), name);
        QVERIFY(o["baud"].isNull()); // the gateway's own
        QCOMPARE(o["id"].toInt(), id);
        QCOMPARE(o["temperature"].toDouble(), 25.37);

        // The write comes after the reads because they expect the type and limits from before it.
        r = cli(QStringList{"write"} + at + WRITE_ARGS, lang);
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out.split('\n').first(), cli_text(code.c_str(), "saved"));
        // The list holds every write since the gateway started, so this also shows that the two
        // reads before wrote nothing.
        QCOMPARE(writes_to(g, id), WRITTEN);
        // Only the ID asked was written.
        QCOMPARE(writes_to(g, id == 1 ? 7 : 1), QStringList());

        // The count makes watch end by itself; without it the run would have no end of its own.
        // Only the end of each line is compared, so what stands before the temperature is left
        // open.
        r = cli(QStringList{"watch", "--count", "2", "--interval", "0.1"} + at, lang);
        QCOMPARE(r.exit, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (const QString &line : lines)
            QVERIFY2(line.endsWith(QString::fromUtf8("  25.37 °C")), qPrintable(line));
    }

    // Bad usage, told before anything reaches a gateway: --baud with one (its serial side has
    // the rate set in it), and a network name that names no gateway, on every command that
    // takes a port, in config.json's port for doctor, and in a plan.
    void usage_data() {
        QTest::addColumn<QStringList>("args"); // "{gw}": a live gateway's URL
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("plan"); // written to plan.csv when not empty
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("values"); // "{gw}" again; "{plan}" the plan's path
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // Shared by the rows that give a rate with a gateway: the text names the option, then the
        // gateway's URL.
        const QStringList baud{"--baud", "{gw}"};
        row("read --baud") << QStringList{"read", "--port", "{gw}", "--baud", "9600"}
                           << QByteArray("{}") << ""
                           << "baud_with_gateway" << baud;
        row("write --baud") << (QStringList{"write", "--baud", "19200", "--port", "{gw}"} +
                                WRITE_ARGS)
                            << QByteArray("{}") << ""
                            << "baud_with_gateway" << baud;
        // The joined spelling, --baud=9600, must be caught just like the two separate words.
        row("watch --baud") << QStringList{"watch", "--port", "{gw}", "--baud=9600"}
                            << QByteArray("{}") << ""
                            << "baud_with_gateway" << baud;
        row("doctor --baud") << QStringList{"doctor", "--port", "{gw}", "--baud", "9600"}
                             << QByteArray("{}") << ""
                             << "baud_with_gateway" << baud;
        // The two halves of the conflict come from different places, the rate from the command
        // line and the gateway from config.json, so the check has to look at the port finally
        // chosen.
        row("doctor --baud, config.json's gateway")
            << QStringList{"doctor", "--baud", "9600"} << QByteArray("{\"port\": \"{gw}\"}") << ""
            << "baud_with_gateway" << baud;
        row("read, a host with a space")
            << QStringList{"read", "--port", "tcp://gate way"} << QByteArray("{}") << ""
            << "bad_gateway_port" << QStringList{"--port", "tcp://gate way"};
        row("write, RTU over TCP without its port")
            << (QStringList{"write", "--port", "rtu+tcp://127.0.0.1"} + WRITE_ARGS)
            << QByteArray("{}") << ""
            << "bad_gateway_port" << QStringList{"--port", "rtu+tcp://127.0.0.1"};
        row("watch, port out of range")
            << QStringList{"watch", "--port", "tcp://127.0.0.1:70000"} << QByteArray("{}") << ""
            << "bad_gateway_port" << QStringList{"--port", "tcp://127.0.0.1:70000"};
        // The text names "port", the key in config.json, and not "--port", so that the user looks
        // in the right place.
        row("doctor, config.json's port")
            << QStringList{"doctor"} << QByteArray("{\"port\": \"tcp://\"}") << ""
            << "bad_gateway_port" << QStringList{"port", "tcp://"};
        row("plan, no gateway") << QStringList{"batch", "{plan}"} << QByteArray("{}")
                                << "tag,port,type,min,max\nA,rtu+tcp://[::1],TC K,1,2\n"
                                << "plan_gateway" << QStringList{"rtu+tcp://[::1]"};
        row("plan, a rate for a gateway") << QStringList{"batch", "{plan}"} << QByteArray("{}")
                                          << "tag,port,baud,type,min,max\nA,{gw},9600,TC K,1,2\n"
                                          << "plan_gateway_baud" << QStringList{"9600", "{gw}"};
        // The one name: the same gateway and ID twice, written two ways.
        row("plan, one transmitter twice")
            << QStringList{"batch", "{plan}"} << QByteArray("{}")
            << "tag,port,id,type,min,max\nA,{gw},7,TC K,1,2\nB,{GW}/,7,TC K,1,2\n"
            << "plan_transmitter_again" << QStringList{"2", "{gw}", "7"};
    }
    void usage() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, patch);
        QFETCH(QString, plan);
        QFETCH(QString, key);
        QFETCH(QStringList, values);
        // Started in every row, even where the row doesn't name it, so the check at the end can
        // show that nothing was asked of it.
        const TcpSlaveFixture &g = start_gateway(false);
        // The replacement is case-sensitive, which keeps {gw} and {GW} apart. The argument is the
        // lambda's own copy, so the row's strings change only where the result is assigned back.
        const auto fill_in = [&](QString s) {
            return s.replace("{gw}", g.url())
                .replace("{GW}", g.url().toUpper())
                .replace("{plan}", path("plan.csv"));
        };
        // Replaces the plain config that init() wrote. It has to wait until the gateway runs,
        // since only then is the port in its URL known.
        config(fill_in(QString::fromUtf8(patch)).toUtf8());
        for (QString &a : args)
            a = fill_in(a);
        for (QString &v : values)
            v = fill_in(v);
        QString expected = cli_text("en", qPrintable(key), values);
        // A fault in a plan is told with its place in front, so the expected line is built from
        // the plan after its gaps are filled: the length of the real URL moves the columns.
        if (!plan.isEmpty()) {
            plan = fill_in(plan);
            write_file(path("plan.csv"), plan.toUtf8());
            // file:line:column of the field at fault: the plan's second record.
            const QStringList records = plan.split('\n');
            const int line = key == "plan_transmitter_again" ? 3 : 2;
            const QString field = key == "plan_gateway_baud" ? "9600"
                                  : key == "plan_gateway"    ? values[0]
                                                             : g.url().toUpper() + "/";
            expected = path("plan.csv") + ":" + QString::number(line) + ":" +
                       QString::number(records[line - 1].indexOf(field) + 1) + ": " + expected;
        }
        const Run r = cli(args);
        // Bad usage exits with 2, while a line that fails exits with 1, as failures() checks.
        // Scripts can tell the two apart, so keep them distinct.
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.out, QString());
        // The message must be the only thing printed, on the error output and once.
        QCOMPARE(r.err, expected + "\n");
        QCOMPARE(g.requests().size(), 0);
    }

    // A batch across two gateways (two IDs behind one, one behind the other, in the other
    // framing) and a serial port: the ports' rows run side by side, each written where it
    // belongs; the report names each port in its one name, a gateway with no rate of ours.
    void batch_across_gateways() {
        const TcpSlaveFixture &tcp = start_gateway(false);
        const TcpSlaveFixture &rtu = start_gateway(true);
        slaves.push_back(std::make_unique<SlaveFixture>());
        SlaveFixture &serial = *slaves.back();
        QVERIFY2(serial.start(transmitter_slave(SlaveLine::own_pty)), qPrintable(serial.error()));
        // As typed: capitals, a trailing slash; the report has the one name.
        const QString tcp_typed = "TCP://127.0.0.1:" + QString::number(tcp.port()) + "/";
        // The gateway rows leave the baud field empty, as a rate there would be refused; the
        // serial row gives one. All four ports go into one arg() call, so a "%" in one of them is
        // not taken for a placeholder.
        write_file(path("plan.csv"), QString("tag,port,baud,id,type,min,max\n"
                                             "GW1-1,%1,,1,TC J,-12.5,100\n"
                                             "GW1-7,%2,,7,TC J,-12.5,100\n"
                                             "GW2-1,%3,,1,TC J,-12.5,100\n"
                                             "SER-1,%4,9600,1,TC J,-12.5,100\n")
                                         .arg(tcp.url(), tcp_typed, rtu.url(), serial.port())
                                         .toUtf8());
        const Run r = cli({"batch", path("plan.csv"), "--report", path("report.csv")});
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.err, QString());
        QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // The summary is always the last line, so it is taken off before the rest is sorted. Its
        // first count is the rows done and its last the rows skipped.
        QCOMPARE(lines.takeLast(), cli_text("en", "batch_summary", {"4", "0", "0"}));
        // Ports run side by side, so their rows may finish in any order. Sorting makes the output
        // comparable with `done`, whose tags are listed in sorted order; a new tag must be put in
        // its sorted place.
        lines.sort();
        QStringList done;
        for (const char *tag : {"GW1-1", "GW1-7", "GW2-1", "SER-1"})
            done << cli_text("en", "row_done", {tag});
        QCOMPARE(lines, done);

        QCOMPARE(writes_to(tcp, 1), WRITTEN);
        QCOMPARE(writes_to(tcp, 7), WRITTEN);
        QCOMPARE(writes_to(rtu, 1), WRITTEN);
        // The RTU gateway has an ID 7 too, and the plan writes to ID 7 only behind the other one.
        // A write here would mean that the rows were mixed up between gateways.
        QCOMPARE(writes_to(rtu, 7), QStringList());
        QCOMPARE(writes_of(serial), WRITTEN);

        const QList<QStringList> report = csv_rows(read_file(path("report.csv")));
        // The header and four rows.
        QCOMPARE(report.size(), 5);
        QMap<QString, QPair<QString, QString>> where_at; // tag -> port, baud
        for (int i = 1; i < report.size(); ++i) {
            const auto f = record(report[0], report[i]);
            QCOMPARE(f["outcome"], QString("done"));
            where_at[f["tag"]] = {f["port"], f["baud"]};
        }
        QCOMPARE(where_at["GW1-1"], qMakePair(tcp.url(), QString()));
        // This row was typed in capitals with a trailing slash, yet the report must show the same
        // URL as the row before it.
        QCOMPARE(where_at["GW1-7"], qMakePair(tcp.url(), QString()));
        QCOMPARE(where_at["GW2-1"], qMakePair(rtu.url(), QString()));
        QCOMPARE(where_at["SER-1"], qMakePair(serial.port(), QString("9600")));

        // Resumed: the report's one names and empty rates are the plan's, so every row is
        // skipped and nothing more is written.
        const Run again =
            cli({"batch", path("plan.csv"), "--report", path("report.csv"), "--resume"});
        QCOMPARE(again.exit, 0);
        // The counts have moved from the first place to the last: nothing done, four skipped.
        QCOMPARE(again.out.split('\n', Qt::SkipEmptyParts).last(),
                 cli_text("en", "batch_summary", {"0", "0", "4"}));
        // The gateway has kept its list since the first batch, so a second write would make it
        // twice as long.
        QCOMPARE(writes_to(tcp, 1), WRITTEN);
    }

    // The network's failures, each for what it is, with the exit status of a failed line.
    void failures_data() {
        QTest::addColumn<QString>("setup"); // see port_for
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("kind"); // the JSON form's
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        row("refused") << "proxy:refuse"
                       << "pt"
                       << "connection_refused";
        row("refused, en") << "proxy:refuse"
                           << "en"
                           << "connection_refused";
        row("asks RTU over TCP of a Modbus TCP gateway") << "tcp>rtu"
                                                         << "es"
                                                         << "other_framing";
        row("asks Modbus TCP of an RTU over TCP gateway") << "rtu>tcp"
                                                          << "pt"
                                                          << "other_framing";
        row("exception 11") << "proxy:exception 11"
                            << "en"
                            << "exception";
        row("exception 10") << "proxy:exception 10"
                            << "es"
                            << "exception";
        row("closed by the gateway") << "proxy:close times=2"
                                     << "pt"
                                     << "connection_closed";
    }
    void failures() {
        QFETCH(QString, setup);
        QFETCH(QString, lang);
        QFETCH(QString, kind);
        const QString port = port_for(setup);
        // The catalogue takes a plain C string. These literals outlive the test, unlike the bytes
        // of a temporary made from `lang`; every value other than pt and en becomes es.
        const char *l = lang == "pt" ? "pt" : lang == "en" ? "en" : "es";
        // For a proxy row this is the proxy's address, not that of the gateway behind it, because
        // the tool only knows the one it was given.
        const QString gw = where(port);
        QString expected;
        // Only a refused connection gets the "could not connect" text with the port in front. The
        // other kinds arise after the connection is made and are told by the link's text alone.
        if (kind == "connection_refused") {
            expected = catalogue(l, "conn_fail", {port}) + ": " +
                       catalogue(l, "link_connection_refused", {gw});
        } else if (kind == "other_framing") {
            const bool speaks_rtu = setup.startsWith("rtu");
            const char *speaks = speaks_rtu ? "framing_rtu_over_tcp" : "framing_modbus_tcp";
            const char *asked = speaks_rtu ? "framing_modbus_tcp" : "framing_rtu_over_tcp";
            const QString use = (speaks_rtu ? RTU_OVER_TCP_SCHEME : MODBUS_TCP_SCHEME) + gw;
            expected = catalogue(l, "link_other_framing",
                                 {gw, catalogue_text(l, speaks), catalogue_text(l, asked), use});
        } else if (kind == "exception") {
            const QString code = setup.contains("10") ? "10" : "11";
            expected = catalogue(l, "link_gateway_exception",
                                 {code, catalogue_text(l, qPrintable("exc_" + code))});
        } else {
            expected = catalogue(l, "link_connection_closed", {gw});
        }
        Run r = cli({"read", "--port", port}, lang);
        QCOMPARE(r.exit, 1);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, expected + "\n");

        // The first run may have used up its fault, so the queue is cleared and the same fault put
        // in again. Otherwise the JSON run could meet a network that works.
        if (proxy) {
            proxy->reset();
            QVERIFY(proxy->queue(setup.mid(6)));
        }
        // The JSON form reports the failure on the standard output, as an object with the port and
        // the error's kind, while the exit status stays 1.
        r = cli({"read", "--port", port, "--json"}, lang);
        QCOMPARE(r.exit, 1);
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(o["port"].toString(), port);
        QCOMPARE(o["error"].toObject()["kind"].toString(), kind);
    }

    // doctor on a gateway: its name, the connection, one read and the framing it speaks; the
    // serial side's checks skipped with the reason.
    void doctor_data() {
        QTest::addColumn<QString>("setup"); // see port_for; "localhost" a Modbus TCP gateway
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QStringList>("verdicts"); // name, connection, read, framing
        QTest::addColumn<QString>("speaks");       // the framing check's JSON
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        const QStringList fine{"ok", "ok", "ok", "ok"};
        row("Modbus TCP") << "tcp" << QStringList() << 0 << fine << "modbus_tcp";
        row("RTU over TCP") << "rtu" << QStringList() << 0 << fine << "rtu_over_tcp";
        row("by name") << "localhost" << QStringList() << 0 << fine << "modbus_tcp";
        row("asks RTU over TCP, speaks Modbus TCP")
            << "tcp>rtu" << QStringList() << 1 << QStringList{"ok", "ok", "problem", "problem"}
            << "modbus_tcp";
        row("asks Modbus TCP, speaks RTU over TCP")
            << "rtu>tcp" << QStringList() << 1 << QStringList{"ok", "ok", "problem", "problem"}
            << "rtu_over_tcp";
        // The gateway answers for IDs 1 and 7 only, so ID 9 stays silent. With no answer at all
        // there is nothing to tell the framing from, hence "skipped" and no framing named.
        row("silent ID") << "tcp" << QStringList{"--id", "9"} << 1
                         << QStringList{"ok", "ok", "problem", "skipped"} << "";
        // An exception is still a well-formed answer: the read is a problem, but it shows that the
        // framing is the one asked for.
        row("exception 11") << "proxy:exception 11" << QStringList() << 1
                            << QStringList{"ok", "ok", "problem", "ok"} << "modbus_tcp";
        // Resolving the host comes before connecting, so the name is fine and the connection is
        // the problem; the checks that need a connection are skipped.
        row("refused") << "proxy:refuse" << QStringList() << 1
                       << QStringList{"ok", "problem", "skipped", "skipped"} << "";
        row("IDs behind the gateway")
            << "rtu" << QStringList{"--ids", "1-9"} << 0 << fine << "rtu_over_tcp";
        // Not asked in a framing the gateway does not speak: every ID would be silent.
        row("IDs, the other framing")
            << "tcp>rtu" << QStringList{"--ids", "1-9"} << 1
            << QStringList{"ok", "ok", "problem", "problem"} << "modbus_tcp";
    }
    void doctor() {
        QFETCH(QString, setup);
        QFETCH(QStringList, extra);
        QFETCH(int, exit);
        QFETCH(QStringList, verdicts);
        QFETCH(QString, speaks);
        QString port;
        if (setup == "localhost")
            port = "tcp://localhost:" + QString::number(start_gateway(false).port());
        else
            port = port_for(setup);
        const QString gw = where(port);
        const Run r = cli(QStringList{"doctor", "--port", port, "--json"} + extra);
        QCOMPARE(r.exit, exit);
        const QMap<QString, QJsonObject> c = checks_of(r.out);
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        // Read from the array and not from the map above, to keep the order in which doctor
        // reports and any name that comes twice.
        QStringList names;
        for (const QJsonValue v : o["checks"].toArray())
            names << v.toObject()["name"].toString();
        QStringList expected_names{"name", "connection", "latency", "echo",
                                   "baud", "read",       "framing"};
        // The ids check comes last, and only when --ids was asked for. `--id` alone must not add
        // it.
        if (!extra.isEmpty() && extra[0] == "--ids")
            expected_names << "ids";
        QCOMPARE(names, expected_names);
        // The parentheses keep the macro from taking the commas between the braces as separators
        // of its own arguments.
        QCOMPARE(
            (QStringList{c["name"]["verdict"].toString(), c["connection"]["verdict"].toString(),
                         c["read"]["verdict"].toString(), c["framing"]["verdict"].toString()}),
            verdicts);

        // The host and what it resolved to: loopback, from the hosts file.
        QCOMPARE(c["name"]["host"].toString(), gw.left(gw.lastIndexOf(':')));
        QVERIFY(c["name"]["addresses"].toArray().contains(QJsonValue("127.0.0.1")));
        // The serial side's checks, skipped, each saying why.
        QCOMPARE(c["latency"]["verdict"].toString(), QString("skipped"));
        QCOMPARE(c["latency"]["detail"].toString(),
                 cli_text("en", "doctor_latency_not_serial", {port}));
        QCOMPARE(c["echo"]["detail"].toString(), cli_text("en", "doctor_echo_not_serial"));
        QCOMPARE(c["baud"]["detail"].toString(), cli_text("en", "doctor_rates_not_serial"));
        // An unknown framing must be there as an explicit null. A missing key reads as undefined,
        // which is not equal to null, and fails.
        QCOMPARE(c["framing"]["speaks"],
                 speaks.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(speaks));

        // The scheme of the URL given to doctor says what was asked for, whatever the gateway
        // speaks.
        const QString asked = catalogue_text("en", port.startsWith("rtu") ? "framing_rtu_over_tcp"
                                                                          : "framing_modbus_tcp");
        // The branches go by setup, and their order matters: this one takes all three rows of
        // crossed framing, with --ids or without. The next is the silent ID, the one "tcp" row
        // with extra arguments; the rows that went well end up in the last.
        if (setup.contains('>')) {
            const QString use =
                (speaks == "rtu_over_tcp" ? RTU_OVER_TCP_SCHEME : MODBUS_TCP_SCHEME) + gw;
            const QString spoken = catalogue_text(
                "en", speaks == "rtu_over_tcp" ? "framing_rtu_over_tcp" : "framing_modbus_tcp");
            QCOMPARE(c["framing"]["detail"].toString(),
                     cli_text("en", "doctor_framing_other", {spoken, asked}));
            QCOMPARE(c["framing"]["advice"].toString(),
                     cli_text("en", "doctor_framing_other_fix", {use, use}));
        } else if (setup == "tcp" && !extra.isEmpty()) {
            QCOMPARE(c["read"]["detail"].toString(),
                     cli_text("en", "doctor_read_silent", {"9", asked, "200"}));
            QCOMPARE(c["read"]["advice"].toString(), cli_text("en", "doctor_read_silent_fix"));
            QCOMPARE(c["framing"]["detail"].toString(),
                     cli_text("en", "doctor_framing_silent",
                              {asked, catalogue_text("en", "framing_rtu_over_tcp")}));
        } else if (setup == "proxy:exception 11") {
            QCOMPARE(c["read"]["detail"].toString(),
                     cli_text("en", "doctor_read_failed",
                              {"1", catalogue("en", "link_gateway_exception",
                                              {"11", catalogue_text("en", "exc_11")})}));
        } else if (setup == "proxy:refuse") {
            QCOMPARE(c["connection"]["detail"].toString(),
                     catalogue("en", "link_connection_refused", {gw}));
            QCOMPARE(c["read"]["detail"].toString(), cli_text("en", "doctor_read_not_checked"));
        } else {
            // Times vary from run to run, so only their sign is checked.
            QVERIFY(c["connection"]["connect_ms"].toDouble() >= 0);
            QVERIFY(c["read"]["answer_ms"].toDouble() >= 0);
            QCOMPARE(c["framing"]["detail"].toString(),
                     cli_text("en", "doctor_framing_as_asked", {asked, port}));
        }
        // Once the framing turns out wrong, the range is not asked at all, and the text gives that
        // reason instead of a list of silent IDs.
        if (c.contains("ids") && setup.contains('>')) {
            QCOMPARE(c["ids"]["verdict"].toString(), QString("skipped"));
            QCOMPARE(c["ids"]["detail"].toString(),
                     cli_text("en", "doctor_gateway_ids_other_framing"));
        } else if (c.contains("ids")) {
            // Of the nine IDs asked, 1 to 9, the two that the simulated gateway answers for, in
            // rising order.
            QCOMPARE(c["ids"]["ids"].toArray(), (QJsonArray{1, 7}));
            QCOMPARE(c["ids"]["detail"].toString(),
                     cli_text("en", "doctor_gateway_ids_answer", {"1-9", "1, 7"}));
        }
    }

    // The lines as the operator reads them: a verdict column, then the words.
    void doctor_lines() {
        const TcpSlaveFixture &g = start_gateway(true);
        const Run r = cli({"doctor", "--port", g.url()}, "pt");
        QCOMPARE(r.exit, 0);
        QString skipped = cli_text("pt", "doctor_skipped");
        QString ok = cli_text("pt", "doctor_ok");
        // The longest of the three verdict words sets the column's width, even though no line here
        // is a problem. All words are padded to it, so the texts start at the same place in every
        // line.
        const int width =
            std::max({skipped.size(), ok.size(), cli_text("pt", "doctor_problem").size()});
        skipped = skipped.leftJustified(width);
        ok = ok.leftJustified(width);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0],
                 ok + "  " + cli_text("pt", "doctor_name_resolved", {"127.0.0.1", "127.0.0.1"}));
        QCOMPARE(lines[2], skipped + "  " + cli_text("pt", "doctor_latency_not_serial", {g.url()}));
        QCOMPARE(lines[3], skipped + "  " + cli_text("pt", "doctor_echo_not_serial"));
        QCOMPARE(lines[4], skipped + "  " + cli_text("pt", "doctor_rates_not_serial"));
        QCOMPARE(lines[6], ok + "  " +
                               cli_text("pt", "doctor_framing_as_asked",
                                        {catalogue_text("pt", "framing_rtu_over_tcp"), g.url()}));
    }

    // A gateway is no serial port: ports never lists one, find never opens one, even when the
    // port list names it.
    void gateway_is_no_serial_port() {
        // No fault is queued. The proxy is here because it counts the connections it accepts,
        // which shows whether anything tried to open the gateway.
        TcpFaultProxy &p = start_proxy(false);
        slaves.push_back(std::make_unique<SlaveFixture>());
        SlaveFixture &serial = *slaves.back();
        QVERIFY2(serial.start(transmitter_slave(SlaveLine::own_pty)), qPrintable(serial.error()));
        // One port a line, with a tab before its description. The gateway comes first, so find
        // would meet it before the real port if it did not pass over it.
        write_file(path("ports.txt"),
                   (p.url() + "\tGateway\n" + serial.port() + "\tThe transmitter\n").toUtf8());
        Run r = cli({"ports", "--port-list", path("ports.txt"), "--json"});
        QCOMPARE(r.exit, 0);
        // The JSON form prints an object per line, so one line means one port listed: the serial
        // one.
        QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts).size(), 1);
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object()["port"].toString(),
                 serial.port());
        r = cli({"find", "--port-list", path("ports.txt"), "--json"});
        QCOMPARE(r.exit, 0);
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object()["port"].toString(),
                 serial.port());
        // Checked after both commands, so it covers ports as well as find.
        QCOMPARE(p.accepted(), 0);
    }

    // A session on a gateway never looks its name up as a USB adapter, even where an
    // adapter source would list that very name.
    void session_looks_up_no_adapter() {
        const TcpSlaveFixture &g = start_gateway(false);
        const std::string url = g.url().toStdString();
        // Counts the lookups. The source below holds it by reference, so it must live as long as
        // the session may ask.
        int asked = 0;
        AdapterSources sources;
        // Lists an adapter under the very URL of the gateway. If the session did look, it would
        // find a match, so the test can't pass just because the list had nothing to offer.
        sources.registry = [&] {
            ++asked;
            return std::vector<RegistryEntry>{{url, 16}};
        };
        const TransmitterMap map(Json::parse(TRANSMITTER_JSON));
        auto made = Session::make(map, {url, 0, 1}, nullptr, sources);
        QVERIFY(made.ok());
        // The session is still owned by `made`; this is only a shorter name for it.
        Session &s = **made.value;
        QVERIFY(s.open().ok());
        QCOMPARE(asked, 0);
        QVERIFY(!s.adapter());
        // Shows that the session really works on the gateway, so the missing adapter is not merely
        // the sign of a session that never got going.
        QVERIFY(s.check(0).ok());
        s.close();
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in this .cpp, which is why its .moc is included after it.
QTEST_GUILESS_MAIN(TestCliNetwork)
#include "test_cli_network.moc"
