// The configuration read once into what the programs use: each field's problem stays with the
// field, and is told where the field is used, as each use found it before.

#include "app/transmitter_map.h"
#include "device/connection.h"
#include "device/session.h"
#include "device/settings.h"

#include <QtTest>

#include <variant>

namespace {
Json parsed(const char *text) {
    return *parse_config(text).value;
}
// What is wrong, as data: the fault, the key and the value.
QString text_of(const std::optional<ConfigIssue> &issue) {
    if (!issue)
        return "(none)";
    return QString("%1 %2 %3")
        .arg(int(issue->fault))
        .arg(QString::fromStdString(issue->key), QString::fromStdString(issue->value));
}
} // namespace

class TestTransmitterMap : public QObject {
    Q_OBJECT
  private slots:
    // Every field read once gives what a reading of the file at the moment of use gives.
    void fields_as_each_use_reads_them_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("shipped-like")
            << QByteArray(R"({"registers": {"sensor_type": 0, "min_value": 1, "max_value": 2,
                 "temperature": 0}, "sensor_types": {"Pt100": 0, "TC K": 3}, "min_scale": 10,
                 "max_scale": 10, "timeout": 0.2, "baudrate": 19200, "slave_id": 7})");
        QTest::newRow("bad everything")
            << QByteArray(R"({"registers": {"sensor_type": "x", "min_value": -1,
                 "max_value": null}, "sensor_types": {"A": 1.5, "B": "2"}, "min_scale": 0,
                 "max_scale": "abc", "timeout": [], "parity": "Q", "stopbits": "two",
                 "baudrate": 1.5, "slave_id": "x", "port": 3})");
        QTest::newRow("maps that are no maps")
            << QByteArray(R"({"registers": [1, 2], "sensor_types": 5})");
        QTest::newRow("empty") << QByteArray("{}");
    }
    void fields_as_each_use_reads_them() {
        QFETCH(QByteArray, json);
        const Json config = parsed(json.constData());
        const TransmitterMap map(config);
        for (const char *key : {"sensor_type", "min_value", "max_value", "temperature", "other"}) {
            const auto once = map.address(key);
            const auto each = register_address(config, key);
            QCOMPARE(once.value, each.value);
            QCOMPARE(text_of(once.error), text_of(each.error));
        }
        QCOMPARE(text_of(map.min_scale().error), text_of(scale_of(config, "min_scale").error));
        QCOMPARE(text_of(map.max_scale().error), text_of(scale_of(config, "max_scale").error));
        QCOMPARE(text_of(map.framing().error), text_of(framing_of(config).error));
        QCOMPARE(text_of(map.timeout().error), text_of(number_or(config, "timeout", 0.5).error));
        QCOMPARE(text_of(map.port().error), text_of(text_or(config, "port", "").error));
        QCOMPARE(text_of(map.slave_id().error), text_of(whole_or(config, "slave_id", 1).error));
    }

    // A problem is told only where its field is used: a bad timeout refuses a link, never a
    // read's plan; a bad scale refuses the plan, never the link.
    void a_problem_stays_with_its_field() {
        const TransmitterMap map(parsed(R"({"timeout": "soon", "max_scale": 0,
            "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0}})"));
        const auto plan = plan_read(map);
        QVERIFY(!plan.ok());
        QCOMPARE(text_of(plan.error->issue),
                 text_of(ConfigIssue{ConfigFault::zero_scale, "max_scale", "0"}));
        const auto link = Session::make(map, {"nowhere", 9600, 1});
        QVERIFY(link.error);
        const auto *refusal = std::get_if<Refusal>(&*link.error);
        QVERIFY(refusal);
        QCOMPARE(text_of(refusal->issue),
                 text_of(number_or(parsed(R"({"timeout": "soon"})"), "timeout", 0.5).error));
        QVERIFY(map.lacks("other"));
        QVERIFY(!map.lacks("sensor_type"));
    }

    // Sensor types keep the file's order; a code that is no whole number matches nothing, and
    // where two share a code the last in the file names it.
    void sensor_types() {
        const TransmitterMap map(parsed(R"({"sensor_types": {"B": 2, "A": [1], "C": 2}})"));
        QCOMPARE(type_names(map), (std::vector<std::string>{"B", "A", "C"}));
        QCOMPARE(type_name(map, 2).value_or(""), std::string("C"));
        QVERIFY(!type_name(map, 1).has_value());
    }
};

QTEST_MAIN(TestTransmitterMap)
#include "test_transmitter_map.moc"
