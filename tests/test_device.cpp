// The operations both programs share, without a window: refusals and conversions from the
// configuration, the exchanges against a pymodbus slave, and the search's winner rules.

#include "base/text.h"
#include "device/connection.h"
#include "device/rules.h"
#include "device/search.h"
#include "device/settings.h"
#include "device/trend.h"
#include "link/modbus_client.h"
#include "slave_fixture.h"
#include "texts/failure_texts.h"
#include "transmitter_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

// Plans, converts and exchanges device data and checks the outcome at three depths: functions fed
// from QTest tables, exchanges with slaves on pseudo-terminals, and whole searches with their
// probe threads. Table rows patch one shared configuration through with() and hand it to
// plan_read() or plan_save(), which give either a refusal or the planned addresses and words. The
// tests on the wire also judge by each slave's own request log, and wait for it, because the log
// can trail the caller. Slaves belong to the test object and go in cleanup(), so a reference from
// start() lasts for one test or data row. The macro lets Refused travel through a QTest column and
// QFETCH.
Q_DECLARE_METATYPE(Refused)

namespace {

// The base that with() patches. The expected numbers below rest on its type, minimum and maximum
// at holding registers 0, 1 and 2, its temperature at input register 0, and a scale of 10 for both
// range ends.
const Json TRANSMITTER = Json::parse(TRANSMITTER_JSON);

// The search reads the sensor type at 4, as the window's detection tests do.
const Json SEARCH = Json::parse(R"({"registers": {"sensor_type": 4}})");

// A refusal's configuration problem as both programs word it; empty where it has none.
QString issue_text(const Refusal &r) {
    return r.issue ? QString::fromStdString(config_issue_text(*r.issue)) : QString();
}

// Works on a copy by the JSON merge-patch rules: objects merge key by key, null removes a key, and
// anything else replaces the old value. So {"registers": {"temperature": null}} drops one address
// and keeps the other three, while {"registers": null} drops them all.
Json with(const char *patch) {
    Json j = TRANSMITTER;
    j.merge_patch(Json::parse(patch));
    return j;
}

// The part of a log entry that is the same on each run; times, rate and answer are left out so
// that whole sequences can be compared. The values are empty for a read and hold the written words
// for a write.
struct Request {
    int function, address;
    QList<int> values;
    bool operator==(const Request &o) const {
        return function == o.function && address == o.address && values == o.values;
    }
};

// Keeps the order of the slave's log. Wait for the expected number of requests first, or the last
// ones may not be in it yet.
QList<Request> wire(const SlaveFixture &s) {
    QList<Request> out;
    for (const SlaveRequest &r : s.requests())
        out << Request{r.function, r.address, r.values};
    return out;
}

// Text for a failure message: writing 65411 to register 1 with function 6 gives "fc6@1 [65411 ]".
char *describe(const Request &r) {
    QString v;
    for (int x : r.values)
        v += QString::number(x) + ' ';
    // QTest frees the text with delete[], so it has to be a copy from qstrdup(); the buffer behind
    // qPrintable() is gone at the end of the statement.
    return qstrdup(qPrintable(QString("fc%1@%2 [%3]").arg(r.function).arg(r.address).arg(v)));
}

} // namespace

namespace QTest {
// QCOMPARE looks for printers in the QTest namespace; with this one, differing lists of requests
// are reported with readable elements.
template <> char *toString(const Request &r) {
    return describe(r);
}
} // namespace QTest

class TestDevice : public QObject {
    Q_OBJECT
    std::vector<std::unique_ptr<SlaveFixture>> slaves;

    // A slave that cannot start ends the whole run through qFatal(): QFAIL returns without a
    // value, which a function that owes its caller a reference cannot do.
    SlaveFixture &start(const SlaveOptions &o) {
        auto s = std::make_unique<SlaveFixture>();
        if (!s->start(o))
            qFatal("%s", qPrintable(s->error()));
        // Moving the pointer leaves the slave where it is, so the returned reference stays valid
        // while more slaves are added, until cleanup().
        slaves.push_back(std::move(s));
        return *slaves.back();
    }

    // One port of a search row: "silent", "any" (answers at every rate), "exception" (answers
    // the probe with an exception), "none" (cannot be opened), a baud rate (answers at that
    // rate only); "bt:" before it gives the port a Bluetooth description.
    PortEntry port_for(QString kind) {
        // The prefix is cut off before the kind is read, so "bt:any" still starts a slave that
        // would answer. Its empty log then proves that the search left the port out.
        const bool bluetooth = kind.startsWith("bt:");
        if (bluetooth)
            kind = kind.mid(3);
        const std::string description = bluetooth ? "Standard Serial over Bluetooth link" : "USB";
        // No slave is started here, so the list of slaves can be shorter than the list of ports;
        // winner() allows for that when it pairs them.
        if (kind == "none")
            return {QDir::temp().filePath("no-such-port").toStdString(), description};
        SlaveOptions o;
        o.own_pty = true;
        // Register 4 is the one SEARCH names for the sensor type, so a probe finds something to
        // read.
        o.holding = {{4, 1}};
        // The exception text is function, address and code: "3:4:2" answers a read of holding
        // register 4 with exception 2. "any" changes nothing, and what remains is taken as a
        // number, so "19200" answers at 19200 only.
        if (kind == "silent")
            o.silent = true;
        else if (kind == "exception")
            o.exceptions = {"3:4:2"};
        else if (kind != "any")
            o.only_baud = kind.toInt();
        return {start(o).port().toStdString(), description};
    }

    // Opens the port and closes it again, to show after a search that it can still be had. The
    // close comes before the return so that the check leaves nothing open itself.
    static bool opens(const std::string &port) {
        LinkSettings link_cfg;
        link_cfg.port = port;
        link_cfg.timeout = 0.2;
        link_cfg.retries = 0;
        ModbusRTU link(link_cfg);
        const bool open = link.connect();
        link.close();
        return open;
    }

    // Descriptors of this process that lead to `path` (its pty), from /proc/self/fd.
    static int held_descriptors(const QString &path) {
        // The port's name may be a link to the pty, while /proc shows the device itself, so both
        // sides are compared in resolved form.
        const QString target = QFileInfo(path).canonicalFilePath();
        int n = 0;
        // A pty is a device file, which Qt lists only with QDir::System; with QDir::Files alone
        // the descriptors looked for would be left out and the count would be 0 whatever is open.
        for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System))
            if (fd.symLinkTarget() == target)
                ++n;
        return n;
    }

  private slots:
    // The port list in the order an operator counts: numbers by their value.
    void natural_order_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("sorted");
        // Compared as plain text, COM10 and COM12 would come before COM2.
        QTest::newRow("COM") << QStringList{"COM12", "COM3", "COM1", "COM10", "COM2"}
                             << QStringList{"COM1", "COM2", "COM3", "COM10", "COM12"};
        // The letters decide first, ACM before S before USB; the number counts only between names
        // with the same text before it.
        QTest::newRow("ttyUSB") << QStringList{"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyACM0",
                                               "/dev/ttyUSB1", "/dev/ttyS0"}
                                << QStringList{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB1",
                                               "/dev/ttyUSB2", "/dev/ttyUSB10"};
        // Case is ignored, or "Com10" would come before "com4". COM03 and COM3 have the same
        // value, and std::sort does not keep the order of equals, so natural_less itself has to
        // rank the one with the leading zero first.
        QTest::newRow("letter case and leading zeros")
            << QStringList{"com4", "COM03", "COM3", "Com10"}
            << QStringList{"COM03", "COM3", "com4", "Com10"};
        // A name comes before any longer name that begins with it, and a digit comes before a
        // letter.
        QTest::newRow("a number against a letter, a prefix")
            << QStringList{"COMA", "COM", "COM9", "COM9A"}
            << QStringList{"COM", "COM9", "COM9A", "COMA"};
    }
    void natural_order() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sorted);
        std::vector<std::string> names;
        for (const QString &g : given)
            names.push_back(g.toStdString());
        // std::sort needs a strict weak order; with a comparison that breaks it the behaviour is
        // undefined, hence the check on each name below.
        std::sort(names.begin(), names.end(), natural_less);
        QStringList got;
        for (const std::string &n : names)
            got << QString::fromStdString(n);
        QCOMPARE(got, sorted);
        // A strict order: nothing comes before itself.
        for (const std::string &n : names)
            QVERIFY(!natural_less(n, n));
    }

    // The live trend: a failed sample is a gap, never a value; so is a silence between ticks;
    // the figures are those of the span shown; an hour is kept, no more.
    void trend_gaps_and_figures() {
        using namespace std::chrono;
        const auto t0 = steady_clock::time_point(hours(24 * 365 * 50));
        Trend trend;
        const auto at = [&](int s, std::optional<uint16_t> word) {
            trend.add(
                {t0 + seconds(s), word, word ? "ok" : "no response from the device (timeout)"});
        };
        at(0, 2000);
        at(1, 2100);
        at(2, std::nullopt); // failed
        at(3, 2300);
        at(4, 2400);
        at(10, 2600); // five ticks that never happened
        at(11, 2500);
        // Older than the newest: dropped, the order kept.
        at(5, 9999);
        const auto now = t0 + seconds(11);
        const auto runs = trend.runs(seconds(60), now, milliseconds(1500));
        QCOMPARE(runs.size(), size_t(3));
        QCOMPARE(runs[0].size(), size_t(2));
        QCOMPARE(runs[1].size(), size_t(2));
        QCOMPARE(int(*runs[1].front().word), 2300);
        QCOMPARE(runs[2].size(), size_t(2));
        Trend::Stats st = trend.stats(seconds(60), now);
        QCOMPARE(st.taken, 7);
        QCOMPARE(st.failed, 1);
        QCOMPARE(*st.min, 20.0);
        QCOMPARE(*st.max, 26.0);
        QCOMPARE(*st.mean, (20 + 21 + 23 + 24 + 26 + 25) / 6.0);
        QCOMPARE(*st.current, 25.0);
        // The last 2 s only.
        st = trend.stats(seconds(2), now);
        QCOMPARE(st.taken, 2);
        QCOMPARE(*st.min, 25.0);
        // The newest failed: no current value, whatever came before.
        at(12, std::nullopt);
        QVERIFY(!trend.stats(seconds(60), now + seconds(1)).current);
        // Nothing within the span: no figures at all.
        st = trend.stats(seconds(60), now + minutes(5));
        QCOMPARE(st.taken, 0);
        QVERIFY(!st.min && !st.mean);
        // An hour and a half of ticks: the last hour is kept.
        for (int s = 13; s < 13 + 5400; ++s)
            at(s, 2000);
        QCOMPARE(trend.samples().size(), size_t(3601));
        QVERIFY(trend.samples().front().time >= trend.samples().back().time - Trend::KEEP);
    }

    void sample_rows() {
        // The sample's own time stays at its default, since the row takes its time as ready text;
        // the word 2537 is written as 25.37.
        const Sample good{{}, 2537, "ok"};
        QCOMPARE(QString::fromStdString(sample_csv_row("2026-12-21T10:00:00.000+00:00", good)),
                 QString("2026-12-21T10:00:00.000+00:00,25.37,ok\n"));
        // A failed sample leaves the value field empty but keeps both commas, so the columns stay
        // in place. The outcome is quoted because it holds a comma itself.
        const Sample failed{{}, std::nullopt, "CRC error, in the answer"};
        QCOMPARE(QString::fromStdString(sample_csv_row("t", failed)),
                 QString("t,,\"CRC error, in the answer\"\n"));
        QCOMPARE(QString(SAMPLES_CSV_HEADER), QString("time,value,outcome\n"));
    }
    // Runs before the tests. If it fails, QTest runs none of them, not even those that need no
    // slave.
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
    }
    // Runs after each data row as well, so a row starts with an empty list and winner() can count
    // its slaves from 0.
    void cleanup() { slaves.clear(); }

    // What a read is refused for before anything is sent, in the order the lookups run.
    void read_refusals_data() {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<Refused>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("missing");
        QTest::newRow("no registers")
            << QByteArray(R"({"registers": null})") << Refused::address << "sensor_type"
            << "Endereco nao definido em config.json: sensor_type" << true;
        QTest::newRow("temperature missing, the other three there")
            << QByteArray(R"({"registers": {"temperature": null}})") << Refused::address
            << "temperature"
            << "Endereco nao definido em config.json: temperature" << true;
        QTest::newRow("not an address")
            << QByteArray(R"({"registers": {"min_value": 70000}})") << Refused::address
            << "min_value"
            << "min_value: 70000 is not a register address (0 to 65535)" << false;
        QTest::newRow("address before scale")
            << QByteArray(R"({"registers": {"max_value": null}, "min_scale": 0})")
            << Refused::address << "max_value"
            << "Endereco nao definido em config.json: max_value" << true;
        QTest::newRow("scale 0") << QByteArray(R"({"min_scale": 0})") << Refused::config << ""
                                 << "min_scale: 0 is not a usable scale" << false;
        QTest::newRow("scale not a number")
            << QByteArray(R"({"max_scale": "abc"})") << Refused::config << ""
            << "max_scale: \"abc\" is not a number" << false;
    }
    void read_refusals() {
        QFETCH(QByteArray, patch);
        QFETCH(Refused, kind);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(bool, missing);
        const auto plan = plan_read(with(patch.constData()));
        QVERIFY(!plan.ok());
        QVERIFY(plan.error);
        QCOMPARE(plan.error->kind, kind);
        QCOMPARE(QString::fromStdString(plan.error->key), key);
        QCOMPARE(issue_text(*plan.error), text);
        QCOMPARE(plan.error->missing, missing);
    }

    void read_plan() {
        // Changes one address and one scale; the other values have to come through from the base
        // as they were.
        const auto plan = plan_read(with(R"({"registers": {"temperature": 9}, "max_scale": 100})"));
        QVERIFY(plan.ok());
        QCOMPARE(plan.value->type, 0);
        QCOMPARE(plan.value->min, 1);
        QCOMPARE(plan.value->max, 2);
        QCOMPARE(plan.value->temperature, 9);
        QCOMPARE(plan.value->min_scale, 10.0);
        QCOMPARE(plan.value->max_scale, 100.0);
    }

    // The save's refusals and words: refused rows give the refusal, the others the six values.
    void save_plan_data() {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("kind"); // -1: no refusal
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        QTest::addColumn<QList<int>>("words"); // code, minimum word, maximum word
        const QList<int> none;
        const auto refused = [](Refused r) { return int(r); };
        QTest::newRow("TC J -12.5 100") << QByteArray("{}") << "TC J" << -12.5 << 100.0 << -1 << ""
                                        << "" << 0.0 << QList<int>{2, 65411, 1000};
        QTest::newRow("unknown name writes code 0")
            << QByteArray("{}") << "Nope" << 0.0 << 0.0 << -1 << ""
            << "" << 0.0 << QList<int>{0, 0, 0};
        QTest::newRow("ties to even at scale 1")
            << QByteArray(R"({"min_scale": 1, "max_scale": 1})") << "TC K" << -2.5 << 3.5 << -1
            << ""
            << "" << 0.0 << QList<int>{3, 65534, 4};
        QTest::newRow("temperature not needed")
            << QByteArray(R"({"registers": {"temperature": null}})") << "Pt100" << 1.0 << 2.0 << -1
            << ""
            << "" << 0.0 << QList<int>{0, 10, 20};
        QTest::newRow("max_value missing")
            << QByteArray(R"({"registers": {"max_value": null}})") << "TC J" << 0.0 << 0.0
            << refused(Refused::address) << "max_value"
            << "Endereco nao definido em config.json: max_value" << 0.0 << none;
        QTest::newRow("sensor_types not an object")
            << QByteArray(R"({"sensor_types": [1]})") << "TC J" << 0.0 << 0.0
            << refused(Refused::config) << ""
            << "sensor_types: a list is not an object" << 0.0 << none;
        QTest::newRow("code not a whole number")
            << QByteArray(R"({"sensor_types": {"X": "7.5"}})") << "X" << 0.0 << 0.0
            << refused(Refused::config) << ""
            << "X: \"7.5\" is not a whole number" << 0.0 << none;
        QTest::newRow("code 70000") << QByteArray(R"({"sensor_types": {"X": 70000}})") << "X" << 0.0
                                    << 0.0 << refused(Refused::type_code) << ""
                                    << "" << 70000.0 << none;
        QTest::newRow("code -1") << QByteArray(R"({"sensor_types": {"X": -1}})") << "X" << 0.0
                                 << 0.0 << refused(Refused::type_code) << ""
                                 << "" << -1.0 << none;
        QTest::newRow("min scale 0") << QByteArray(R"({"min_scale": 0})") << "TC J" << 0.0 << 0.0
                                     << refused(Refused::config) << ""
                                     << "min_scale: 0 is not a usable scale" << 0.0 << none;
        // Accepted values that their register cannot hold at the scale of 100.
        QTest::newRow("min does not fit") << QByteArray(R"({"min_scale": 100})") << "TC J" << 327.68
                                          << 0.0 << refused(Refused::range) << "min"
                                          << "" << 327.68 << none;
        QTest::newRow("max does not fit") << QByteArray(R"({"max_scale": 100})") << "TC J" << 0.0
                                          << 1000.0 << refused(Refused::range) << "max"
                                          << "" << 1000.0 << none;
        QTest::newRow("min checked before max")
            << QByteArray(R"({"min_scale": 100, "max_scale": 0})") << "TC J" << 400.0 << 0.0
            << refused(Refused::range) << "min"
            << "" << 400.0 << none;
        // What neither program accepts, whatever the register could hold.
        // A range value's word at `scale`, as the register holds it.
        const auto word = [](double value, double scale) {
            return int(std::lround(value * scale)) & 0xFFFF;
        };
        QTest::newRow("max beyond the accepted range")
            << QByteArray("{}") << "TC J" << 0.0 << RANGE_HIGH + 0.1 << refused(Refused::limits)
            << "max"
            << "" << RANGE_HIGH + 0.1 << none;
        QTest::newRow("min below the accepted range")
            << QByteArray(R"({"min_scale": 1})") << "TC J" << RANGE_LOW - 0.1 << 0.0
            << refused(Refused::limits) << "min"
            << "" << RANGE_LOW - 0.1 << none;
        QTest::newRow("the edges are accepted and fit")
            << QByteArray("{}") << "TC J" << RANGE_LOW << RANGE_HIGH << -1 << ""
            << "" << 0.0 << QList<int>{2, word(RANGE_LOW, 10), word(RANGE_HIGH, 10)};
        // The accepted lower edge, and the highest value the register holds at that scale.
        QTest::newRow("the register's edges at scale 100")
            << QByteArray(R"({"min_scale": 100, "max_scale": 100})") << "TC J" << RANGE_LOW
            << 327.67 << -1 << ""
            << "" << 0.0 << QList<int>{2, word(RANGE_LOW, 100), 32767};
    }
    void save_plan() {
        QFETCH(QByteArray, patch);
        QFETCH(QString, type);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(int, kind);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(double, number);
        QFETCH(QList<int>, words);
        const auto plan = plan_save(with(patch.constData()), {type.toStdString(), min, max});
        if (kind >= 0) {
            QVERIFY(!plan.ok());
            QCOMPARE(int(plan.error->kind), kind);
            QCOMPARE(QString::fromStdString(plan.error->key), key);
            QCOMPARE(issue_text(*plan.error), text);
            QCOMPARE(plan.error->number, number);
            return;
        }
        QVERIFY(plan.ok());
        QCOMPARE(plan.value->type, 0);
        QCOMPARE(plan.value->min, 1);
        QCOMPARE(plan.value->max, 2);
        QCOMPARE((QList<int>{int(plan.value->code), plan.value->min_word, plan.value->max_word}),
                 words);
    }

    // The four words as the window shows them.
    void shown_data() {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QList<int>>("words"); // type, min, max, temperature
        QTest::addColumn<QString>("name");     // empty: unknown code
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("temperature");
        // The range is read as signed and divided by its scale: 65336 is -200, so -20.0. The
        // temperature is divided by 100.
        QTest::newRow("TC K") << QByteArray("{}") << QList<int>{3, 65336, 13720, 2537} << "TC K"
                              << -20.0 << 1372.0 << QString::fromUtf8("25.37 °C");
        QTest::newRow("scale 1") << QByteArray(R"({"min_scale": 1, "max_scale": 1})")
                                 << QList<int>{0, 65336, 65535, 0} << "Pt100" << -200.0 << -1.0
                                 << QString::fromUtf8("0.00 °C");
        // Unlike the range, the temperature is unsigned; read as signed, 65036 would be -500 and
        // show as -5.00.
        QTest::newRow("temperature unsigned")
            << QByteArray("{}") << QList<int>{2, 0, 0, 65036} << "TC J" << 0.0 << 0.0
            << QString::fromUtf8("650.36 °C");
        // A code without a name leaves the name out, and the other values are shown all the same.
        QTest::newRow("unknown code 7") << QByteArray("{}") << QList<int>{7, 10, 20, 5} << "" << 1.0
                                        << 2.0 << QString::fromUtf8("0.05 °C");
        // Code 3 already belongs to TC K in the base, so three names share it and B, the last one
        // added, is chosen.
        QTest::newRow("shared code: the later name")
            << QByteArray(R"({"sensor_types": {"A": 3, "B": 3}})") << QList<int>{3, 0, 0, 0} << "B"
            << 0.0 << 0.0 << QString::fromUtf8("0.00 °C");
        // A fraction is cut, not rounded: 4.9 matches code 4. The code given as the text "3" does
        // not upset the lookup.
        QTest::newRow("code as text and as fraction")
            << QByteArray(R"({"sensor_types": {"A": "3", "B": 4.9}})") << QList<int>{4, 0, 0, 0}
            << "B" << 0.0 << 0.0 << QString::fromUtf8("0.00 °C");
        // The nulls remove the names of the base, Pt100 with its code 0 among them. Only A is
        // left, and its "x" must not pass for 0.
        QTest::newRow("a code that is no number matches nothing")
            << QByteArray(R"({"sensor_types": {"Pt100": null, "TC J": null, "TC K": null,
                                                "A": "x"}})")
            << QList<int>{0, 0, 0, 0} << "" << 0.0 << 0.0 << QString::fromUtf8("0.00 °C");
    }
    void shown() {
        QFETCH(QByteArray, patch);
        QFETCH(QList<int>, words);
        QFETCH(QString, name);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, temperature);
        const Json config = with(patch.constData());
        const auto plan = plan_read(config);
        QVERIFY(plan.ok());
        const Words w{uint16_t(words[0]), uint16_t(words[1]), uint16_t(words[2]),
                      uint16_t(words[3])};
        // The scales come from the plan, the names of the types from the configuration, so both
        // have to stem from the same patch.
        const Shown s = shown_values(w, *plan.value, config);
        QCOMPARE(int(s.type_code), words[0]);
        // An empty name in the table stands for no name at all, which is checked apart from the
        // text.
        QCOMPARE(s.type_name.has_value(), !name.isEmpty());
        QCOMPARE(QString::fromStdString(s.type_name.value_or("")), name);
        QCOMPARE(s.min, min);
        QCOMPARE(s.max, max);
        QCOMPARE(QString::fromStdString(s.temperature), temperature);
    }

    // Against the slave: the exchanges in their order, with what each carried.
    void read_write_verify() {
        SlaveFixture &slave = start(transmitter_slave(SlaveLine::own_pty));
        LinkSettings link_cfg;
        link_cfg.port = slave.port().toStdString();
        link_cfg.timeout = 0.2;
        ModbusRTU link(link_cfg);
        QVERIFY(link.connect());
        const auto read = plan_read(TRANSMITTER);
        const WordsRead r = read_words(link, *read.value);
        QVERIFY(!r.error);
        QCOMPARE(r.value->type, uint16_t(3));
        QCOMPARE(r.value->min, uint16_t(65336));
        QCOMPARE(r.value->max, uint16_t(13720));
        QCOMPARE(r.value->temperature, uint16_t(2537));
        const auto save = plan_save(TRANSMITTER, {"TC J", -12.5, 100.0});
        QVERIFY(!write_settings(link, *save.value));
        const Verification v = verify_settings(link, *save.value);
        QVERIFY(v.ok());
        QVERIFY(slave.wait_for_requests(10));
        QCOMPARE(wire(slave), (QList<Request>{{3, 0, {}},
                                              {3, 1, {}},
                                              {3, 2, {}},
                                              {4, 0, {}},
                                              {16, 0, {2}},
                                              {6, 1, {65411}},
                                              {6, 2, {1000}},
                                              {3, 0, {}},
                                              {3, 1, {}},
                                              {3, 2, {}}}));
    }

    // The first failed exchange ends the operation: nothing after it goes out.
    void first_failure_ends_data() {
        QTest::addColumn<QString>("exception"); // FUNC:ADDR answered with exception 2
        QTest::addColumn<bool>("save");
        QTest::addColumn<int>("requests");
        QTest::newRow("read: minimum") << "3:1" << false << 2;
        QTest::newRow("read: temperature") << "4:0" << false << 4;
        QTest::newRow("save: type") << "16:0" << true << 1;
        QTest::newRow("save: minimum") << "6:1" << true << 2;
        QTest::newRow("save: maximum") << "6:2" << true << 3;
    }
    void first_failure_ends() {
        QFETCH(QString, exception);
        QFETCH(bool, save);
        QFETCH(int, requests);
        SlaveOptions o = transmitter_slave(SlaveLine::own_pty);
        o.exceptions = {exception + ":2"};
        SlaveFixture &slave = start(o);
        LinkSettings link_cfg;
        link_cfg.port = slave.port().toStdString();
        link_cfg.timeout = 0.2;
        ModbusRTU link(link_cfg);
        QVERIFY(link.connect());
        std::optional<LinkError> error;
        if (save)
            error = write_settings(link, *plan_save(TRANSMITTER, {"TC J", 1, 2}).value);
        else
            error = read_words(link, *plan_read(TRANSMITTER).value).error;
        QVERIFY(error);
        QCOMPARE(error->kind, LinkFailure::exception);
        QCOMPARE(error->code, 2LL);
        QVERIFY(slave.wait_for_requests(requests));
        QTest::qWait(100); // nothing more comes
        QCOMPARE(slave.requests().size(), requests);
        QCOMPARE(slave.requests().last().exception, 2);
    }

    // Two range registers at one address: the second write replaces the first, which the
    // read-back finds.
    void verify_finds_a_mismatch() {
        SlaveFixture &slave = start(transmitter_slave(SlaveLine::own_pty));
        const Json config = with(R"({"registers": {"max_value": 1}})");
        LinkSettings link_cfg;
        link_cfg.port = slave.port().toStdString();
        link_cfg.timeout = 0.2;
        ModbusRTU link(link_cfg);
        QVERIFY(link.connect());
        const auto save = plan_save(config, {"TC J", -12.5, 100.0});
        QVERIFY(!write_settings(link, *save.value));
        const Verification v = verify_settings(link, *save.value);
        QVERIFY(!v.ok());
        QVERIFY(!v.error);
        QCOMPARE(v.mismatches.size(), size_t(1));
        QCOMPARE(QString::fromStdString(v.mismatches[0].key), QString("min_value"));
        QCOMPARE(v.mismatches[0].wrote, 65411LL);
        QCOMPARE(v.mismatches[0].holds, 1000LL);
    }

    void candidates_data() {
        QTest::addColumn<QStringList>("listed"); // name|description
        QTest::addColumn<QStringList>("kept");
        // A port without a description is kept; nothing speaks against it.
        QTest::newRow("usb kept") << QStringList{"COM3|USB Serial Port", "COM4|"}
                                  << QStringList{"COM3", "COM4"};
        QTest::newRow("bluetooth in the description")
            << QStringList{"COM5|Standard Serial over BLUETOOTH link", "COM6|x"}
            << QStringList{"COM6"};
        // The letters "bth" are enough, in any case, in the description or in the name.
        QTest::newRow("bth anywhere")
            << QStringList{"COM7|BTHENUM\\{0000}", "rfcommbth0|"} << QStringList{};
        QTest::newRow("in the name")
            << QStringList{"/dev/Bluetooth-Incoming-Port|"} << QStringList{};
        // The list is filtered and not sorted: among ports that answer at one rate the earlier
        // wins, so the order has to survive.
        QTest::newRow("order kept") << QStringList{"b|", "a|", "c|bth"} << QStringList{"b", "a"};
    }
    void candidates() {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, kept);
        std::vector<PortEntry> entries;
        // The name ends at the first bar, and the rest is the description.
        for (const QString &e : listed)
            entries.push_back(
                {e.section('|', 0, 0).toStdString(), e.section('|', 1).toStdString()});
        QStringList names;
        for (const std::string &n : search_candidates(entries))
            names << QString::fromStdString(n);
        QCOMPARE(names, kept);
    }

    // The offered rates ascend, each once; the search tries the chosen rate first, then every
    // other offered one in their order.
    void rates() {
        QVERIFY(!BAUDRATES.empty());
        QVERIFY(std::adjacent_find(BAUDRATES.begin(), BAUDRATES.end(), std::greater_equal<int>()) ==
                BAUDRATES.end());
        for (const int chosen : BAUDRATES) {
            std::vector<int> expected{chosen};
            for (const int b : BAUDRATES)
                if (b != chosen)
                    expected.push_back(b);
            QCOMPARE(search_rates(chosen), expected);
            QVERIFY(baud_offered(chosen));
        }
        // A rate typed on the command line that the chooser does not list: first, then all the
        // offered ones.
        QVERIFY(!baud_offered(14400));
        std::vector<int> typed{14400};
        typed.insert(typed.end(), BAUDRATES.begin(), BAUDRATES.end());
        QCOMPARE(search_rates(14400), typed);
        QCOMPARE(probe_address(SEARCH), 4);
        QCOMPARE(probe_address(Json::object()), 0);
    }

    // The winner rules, through the port list: rate first, then list order; one probe per
    // port and rate, each port at every rate up to the winning one (all of them, when none
    // answers), and none at all for the ports left out.
    void winner_data() {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("winner"); // -1: none
        QTest::addColumn<int>("baud");
        QTest::newRow("19200 on the second of three")
            << QStringList{"silent", "19200", "silent"} << 9600 << 1 << 19200;
        QTest::newRow("two answer at one rate: the earlier in the list")
            << QStringList{"silent", "any", "any"} << 9600 << 1 << 9600;
        QTest::newRow("a later port at an earlier rate wins")
            << QStringList{"2400", "9600"} << 9600 << 1 << 9600;
        QTest::newRow("an exception answer is no answer")
            << QStringList{"exception", "any"} << 9600 << 1 << 9600;
        QTest::newRow("only exceptions") << QStringList{"exception"} << 9600 << -1 << 0;
        QTest::newRow("all silent") << QStringList{"silent", "silent"} << 9600 << -1 << 0;
        QTest::newRow("all unopenable") << QStringList{"none", "none", "none"} << 9600 << -1 << 0;
        QTest::newRow("unopenable before the transmitter")
            << QStringList{"none", "1200"} << 9600 << 1 << 1200;
        QTest::newRow("only Bluetooth") << QStringList{"bt:any", "bt:any"} << 9600 << -1 << 0;
        QTest::newRow("Bluetooth left out, the next wins")
            << QStringList{"bt:any", "silent", "4800"} << 19200 << 2 << 4800;
        QTest::newRow("the chosen rate first") << QStringList{"115200"} << 115200 << 0 << 115200;
    }
    void winner() {
        QFETCH(QStringList, ports);
        QFETCH(int, chosen);
        QFETCH(int, winner);
        QFETCH(int, baud);
        std::vector<PortEntry> listed;
        for (const QString &kind : ports)
            listed.push_back(port_for(kind));
        const SearchPlan plan = plan_search(listed, chosen, 1, SEARCH);
        ProbeThreads probes;
        std::atomic<bool> stop{false};
        std::vector<int> steps;
        const SearchResult r =
            search_transmitter(plan, SEARCH, stop, probes, [&](int b) { steps.push_back(b); });
        QVERIFY(!r.failure);
        QVERIFY(!r.stopped);
        QVERIFY(r.given_up.empty());
        if (winner < 0) {
            QVERIFY(!r.found);
        } else {
            QVERIFY(r.found);
            QCOMPARE(QString::fromStdString(r.found->port),
                     QString::fromStdString(listed[size_t(winner)].name));
            QCOMPARE(r.found->baud, baud);
        }
        const std::vector<int> rates = search_rates(chosen);
        const size_t tried =
            winner < 0 ? rates.size()
                       : size_t(std::find(rates.begin(), rates.end(), baud) - rates.begin()) + 1;
        QCOMPARE(steps, std::vector<int>(rates.begin(), rates.begin() + long(tried)));
        QVERIFY(probes.wait(std::chrono::seconds(5)));
        // From each slave's own log: the rates it was asked at, in order.
        size_t s = 0;
        for (int index = 0; index < ports.size(); ++index) {
            const QString &kind = ports[index];
            if (kind == "none")
                continue;
            const SlaveFixture &slave = *slaves[s++];
            QList<int> expected;
            if (!kind.startsWith("bt:"))
                for (size_t k = 0; k < tried; ++k)
                    expected << rates[k];
            // A port after the winner may not have been asked at the winning rate: once the
            // winner is certain, the probes still to go out are called off.
            const bool after_winner = winner >= 0 && index > winner && !expected.isEmpty();
            // The slave logs a request once it has answered it: the log may trail the search.
            if (!expected.isEmpty())
                QVERIFY(slave.wait_for_requests(expected.size() - (after_winner ? 1 : 0)));
            QList<int> seen;
            for (const SlaveRequest &q : slave.requests()) {
                QCOMPARE(q.function, 3);
                QCOMPARE(q.address, 4);
                seen << q.baud;
            }
            if (after_winner && seen.size() < expected.size())
                expected.removeLast();
            QCOMPARE(seen, expected);
        }
    }

    // A framing the configuration or the link cannot use ends the search before any probe.
    void unusable_framing_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("text");
        QTest::newRow("stopbits not a number") << QByteArray(R"({"stopbits": "abc"})") << 9600
                                               << "stopbits: \"abc\" is not a whole number";
        QTest::newRow("parity the link refuses")
            << QByteArray(R"({"parity": "X"})") << 9600 << "parity: \"X\" is not N, E or O";
        QTest::newRow("a rate the link refuses")
            << QByteArray("{}") << -5 << "baudrate: -5 is not a baud rate";
    }
    void unusable_framing() {
        QFETCH(QByteArray, config);
        QFETCH(int, chosen);
        QFETCH(QString, text);
        const PortEntry port = port_for("any");
        const Json c = Json::parse(config.constData());
        ProbeThreads probes;
        std::atomic<bool> stop{false};
        const SearchResult r =
            search_transmitter(plan_search({port}, chosen, 1, c), c, stop, probes);
        QVERIFY(!r.found);
        QVERIFY(r.failure);
        if (const auto *e = std::get_if<LinkError>(&*r.failure))
            QCOMPARE(QString::fromStdString(english_text(*e)), text);
        else
            QCOMPARE(issue_text(std::get<Refusal>(*r.failure)), text);
        QTest::qWait(100);
        QCOMPARE(slaves.back()->requests().size(), 0);
    }

    // Set before the search, nothing is probed; set during a step, the search returns without
    // waiting for the step's probes.
    void stop_flag() {
        const std::vector<PortEntry> ports = {port_for("silent"), port_for("silent")};
        ProbeThreads probes;
        std::atomic<bool> stop{true};
        SearchResult r =
            search_transmitter(plan_search(ports, 9600, 1, SEARCH), SEARCH, stop, probes);
        QVERIFY(r.stopped);
        QVERIFY(!r.found);
        stop = false;
        // Probes that wait 2 s for their answer: a search that waited for them could not
        // return sooner, which leaves a loaded machine a second and more to see the flag.
        SearchPlan slow = plan_search(ports, 9600, 1, SEARCH);
        slow.probe.timeout = 2.0;
        slow.probe.give_up_after = std::chrono::milliseconds(4000);
        QElapsedTimer t;
        t.start();
        std::thread stopper([&] {
            QTest::qSleep(100);
            stop = true;
        });
        r = search_transmitter(slow, SEARCH, stop, probes);
        stopper.join();
        QVERIFY(r.stopped);
        QVERIFY2(t.elapsed() < 1000 * slow.probe.timeout - 500,
                 qPrintable(QString::number(t.elapsed())));
        QVERIFY(probes.wait(std::chrono::seconds(5)));
        for (const auto &s : slaves)
            QCOMPARE(s->requests().size(), 1);
    }

    // Once the winner is certain, the probes still waiting on the silent ports after it end
    // with the search: their waits are cut short, so that whoever joins their threads (korvel-cli
    // find, as it exits) need not wait out a silent port's timeout. Each silent port was asked
    // once and is let go.
    void probes_end_with_the_answer() {
        const std::vector<PortEntry> ports = {port_for("any"), port_for("silent"),
                                              port_for("silent"), port_for("silent")};
        SearchPlan plan = plan_search(ports, 9600, 1, SEARCH);
        // Waits of 5 s: probes that ran them out would still be waiting long after the joins
        // below gave up.
        plan.probe.timeout = 5.0;
        plan.probe.give_up_after = std::chrono::milliseconds(8000);
        ProbeThreads probes;
        std::atomic<bool> stop{false};
        const SearchResult r = search_transmitter(plan, SEARCH, stop, probes);
        QVERIFY(r.found);
        QCOMPARE(r.found->port, ports[0].name);
        QVERIFY(probes.wait(std::chrono::milliseconds(2500)));
        for (size_t i = 1; i < ports.size(); ++i) {
            // Asked once at most: on a slow machine the answer can come before a probe's
            // request went out, and that probe is then called off unsent.
            QVERIFY(slaves[i]->requests().size() <= 1);
            QCOMPARE(held_descriptors(QString::fromStdString(ports[i].name)), 0);
            QVERIFY(opens(ports[i].name));
        }
    }

    // One probe at a time on each port, every port probed at one rate at once, and none left
    // open at the end: from the slaves' logs and from the ports themselves.
    void one_probe_per_port_and_none_left_open() {
        // The transmitter answers at the search's last rate only: every rate is tried.
        const std::vector<int> rates = search_rates(9600);
        std::vector<PortEntry> ports;
        for (const QString &kind : {QString("silent"), QString("silent"), QString("silent"),
                                    QString("silent"), QString::number(rates.back())})
            ports.push_back(port_for(kind));
        ProbeThreads probes;
        std::atomic<bool> stop{false};
        const SearchPlan plan = plan_search(ports, 9600, 1, SEARCH);
        const SearchResult r = search_transmitter(plan, SEARCH, stop, probes);
        QVERIFY(r.found);
        QCOMPARE(r.found->port, ports[4].name);
        QVERIFY(probes.wait(std::chrono::seconds(5)));
        for (size_t k = 0; k < rates.size(); ++k) {
            // The five requests of one rate arrive together: the probes ran side by side.
            double first = 1e300, last = 0;
            for (const auto &s : slaves) {
                const QList<SlaveRequest> log = s->requests();
                QCOMPARE(log.size(), int(rates.size()));
                QCOMPARE(log[int(k)].baud, rates[k]);
                first = std::min(first, log[int(k)].start);
                last = std::max(last, log[int(k)].start);
                // A silent port's next probe begins only after this one's timeout.
                if (k > 0 && s.get() != slaves.back().get())
                    QVERIFY2(log[int(k)].start - log[int(k) - 1].end > plan.probe.timeout - 0.05,
                             qPrintable(QString::number(log[int(k)].start - log[int(k) - 1].end)));
            }
            // Probes one after another would start a silent probe's timeout apart at least.
            QVERIFY2(last - first < plan.probe.timeout, qPrintable(QString::number(last - first)));
        }
        for (const PortEntry &p : ports) {
            QCOMPARE(held_descriptors(QString::fromStdString(p.name)), 0);
            QVERIFY(opens(p.name));
        }
    }

    // A probe that does not end is given up with its port; the search goes on without it,
    // and the probe's thread ends by itself once it can.
    void hung_probe_is_given_up() {
        const PortEntry answering = port_for("1200");
        // "hangs" is no real port; the probe below catches the name before anything is opened. It
        // comes first in the list, so the search has to get past it.
        const std::vector<PortEntry> ports = {{"hangs", ""}, answering};
        // Shared with the probe's thread, which outlives the search.
        const auto calls = std::make_shared<std::atomic<int>>(0);
        // The probe holds on until this is set, which puts the end of the hang in the test's
        // hands.
        const auto release = std::make_shared<std::atomic<bool>>(false);
        // Captured by value, so the thread shares in owning both flags and can use them for as
        // long as it runs. Other ports get the ordinary read_probe().
        const Probe probe = [calls, release](ModbusRTU &link, const std::string &port, int target) {
            if (port != "hangs")
                return read_probe(link, port, target);
            ++*calls;
            while (!release->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return true; // too late to count
        };
        const SearchPlan plan = plan_search(ports, 9600, 1, SEARCH);
        ProbeThreads probes;
        std::atomic<bool> stop{false};
        QElapsedTimer t;
        t.start();
        // The empty braces mean no callback for the steps; the last argument puts this test's
        // probe in place of the usual one.
        const SearchResult r = search_transmitter(plan, SEARCH, stop, probes, {}, probe);
        const qint64 took = t.elapsed();
        QVERIFY(r.found);
        QCOMPARE(r.found->port, answering.name);
        // The second rate, reached only once the stuck first step has been given up.
        QCOMPARE(r.found->baud, 1200);
        QCOMPARE(r.given_up, std::vector<std::string>{"hangs"});
        // A single call: the port is not asked again at 1200.
        QCOMPARE(calls->load(), 1);
        // The first step cannot end before the limit for giving up, hence the lower bound; the
        // upper one shows that the search did not wait for the probe itself.
        QVERIFY2(took >= plan.probe.give_up_after.count() && took < 6000,
                 qPrintable(QString::number(took)));
        // The wait reports false because the stuck thread is still running after the search.
        QVERIFY(!probes.wait(std::chrono::milliseconds(50)));
        // Lets the probe return its late true, which can no longer alter the result taken above.
        release->store(true);
        QVERIFY(probes.wait(std::chrono::seconds(5)));
    }
};

// Starts a QCoreApplication without any GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestDevice)
#include "test_device.moc"
