#include "link/modbus_client.h"
#include "slave_fixture.h"

#include <QElapsedTimer>
#include <QtTest>

#include <thread>

namespace {
SlaveOptions with_registers() {
    SlaveOptions o;
    o.holding = {{0, 3}, {1, 65336}, {2, 13720}, {7, 42}};
    o.input = {{0, 2537}, {5, 123}};
    return o;
}
} // namespace

class TestLink : public QObject {
    Q_OBJECT
    SlaveFixture slave;

    void start(const SlaveOptions &o) {
        slave.stop();
        QVERIFY2(slave.start(o), qPrintable(slave.error()));
    }

  private slots:
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
    }
    void cleanup() { slave.stop(); }

    void baud_rates() {
        QCOMPARE(BAUDRATES,
                 std::vector<int>({1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
    }

    // What goes on the wire: one register a request, the address unchanged, the four codes only.
    void requests_on_the_wire() {
        start(with_registers());
        ModbusRTU link(slave.port().toStdString());
        QVERIFY(link.connect());
        QVERIFY(link.is_open());
        const auto type = link.read_register(0);
        QVERIFY(!type.error);
        QCOMPARE(int(*type.value), 3);
        QCOMPARE(int(*link.read_register(1).value), 65336);
        QCOMPARE(int(*link.read_input_register(0).value), 2537);
        QCOMPARE(int(*link.read_input_register(5).value), 123);
        QVERIFY(link.write_registers(7, {9}).ok);
        QVERIFY(link.write_register(2, 65535).ok);
        QCOMPARE(int(*link.read_register(7).value), 9);
        QCOMPARE(int(*link.read_register(2).value), 65535);
        const auto r = slave.requests();
        QCOMPARE(r.size(), 8);
        const int expected[][3] = {{3, 0, 1},  {3, 1, 1}, {4, 0, 1}, {4, 5, 1},
                                   {16, 7, 1}, {6, 2, 1}, {3, 7, 1}, {3, 2, 1}};
        for (int i = 0; i < r.size(); ++i) {
            QCOMPARE(r[i].function, expected[i][0]);
            QCOMPARE(r[i].address, expected[i][1]);
            QCOMPARE(r[i].count, expected[i][2]);
            QCOMPARE(r[i].unit, 1);
        }
        // Frames stay 3.5 characters apart (4.0 ms at 9600 baud), even on a line that has no
        // baud timing of its own.
        for (int i = 1; i < r.size(); ++i)
            QVERIFY2(r[i].start - r[i - 1].t >= 0.0035,
                     qPrintable(QString::number(r[i].start - r[i - 1].t)));
        QCOMPARE(r[4].values, QList<int>({9}));
        QCOMPARE(r[5].values, QList<int>({65535}));
    }

    void device_address_is_used() {
        SlaveOptions o = with_registers();
        o.unit = 17;
        start(o);
        ModbusRTU other(slave.port().toStdString(), 9600, 16, "N", 1, 8, 0.2, 0);
        QVERIFY(other.connect());
        QVERIFY(other.read_register(0).error);
        other.close();
        ModbusRTU link(slave.port().toStdString(), 9600, 17);
        QVERIFY(link.connect());
        QCOMPARE(int(*link.read_register(0).value), 3);
    }

    void exception_is_not_retried() {
        start(with_registers());
        ModbusRTU link(slave.port().toStdString());
        QVERIFY(link.connect());
        QElapsedTimer t;
        t.start();
        const auto r = link.read_register(99);
        QVERIFY(!r.value);
        QCOMPARE(QString::fromStdString(r.error.value_or("")),
                 QString("Modbus: exception 2 (illegal data address)"));
        QVERIFY(t.elapsed() < 400);
        QCOMPARE(slave.requests().size(), 1);
        const auto w = link.write_register(99, 1);
        QVERIFY(!w.ok);
        QCOMPARE(QString::fromStdString(w.error.value_or("")),
                 QString("Modbus: exception 2 (illegal data address)"));
    }

    void retry_after_no_answer_data() {
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("drop");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("requests");
        QTest::newRow("retries 0, silent") << 0 << 1 << false << 1;
        QTest::newRow("retries 1, second attempt answered") << 1 << 1 << true << 2;
        QTest::newRow("retries 1, silent") << 1 << 2 << false << 2;
    }
    void retry_after_no_answer() {
        QFETCH(int, retries);
        QFETCH(int, drop);
        QFETCH(bool, answered);
        QFETCH(int, requests);
        SlaveOptions o = with_registers();
        o.drop_first = drop;
        start(o);
        const double timeout = 0.3;
        ModbusRTU link(slave.port().toStdString(), 9600, 1, "N", 1, 8, timeout, retries);
        QVERIFY(link.connect());
        QElapsedTimer t;
        t.start();
        const auto r = link.read_register(0);
        const qint64 took = t.elapsed();
        QCOMPARE(!r.error, answered);
        QCOMPARE(r.value.has_value(), answered);
        QVERIFY(slave.wait_for_requests(requests));
        const auto log = slave.requests();
        QCOMPARE(log.size(), requests);
        if (answered) {
            QCOMPARE(int(*r.value), 3);
            // One wait for the lost answer and one pause of 0.05 s before the second attempt.
            const double gap = log[1].start - log[0].end;
            QVERIFY2(gap >= timeout + 0.05 - 0.02, qPrintable(QString::number(gap)));
        } else {
            QCOMPARE(QString::fromStdString(*r.error),
                     QString("no response from the device (timeout)"));
            // Every attempt waits out the timeout and is followed by a pause.
            const double least = (retries + 1) * (timeout + 0.05);
            QVERIFY2(took >= least * 1000 - 20, qPrintable(QString::number(took)));
            QVERIFY2(took <= least * 1000 + 1000, qPrintable(QString::number(took)));
        }
    }

    void silent_device_bound() {
        SlaveOptions o = with_registers();
        o.silent = true;
        start(o);
        ModbusRTU link(slave.port().toStdString());
        QVERIFY(link.connect());
        QElapsedTimer t;
        t.start();
        const auto r = link.read_input_register(0);
        const qint64 took = t.elapsed();
        QVERIFY(r.error);
        QCOMPARE(slave.requests().size(), 2);
        // Two attempts of 0.5 s and two pauses; a generous margin above.
        QVERIFY2(took >= 1100 - 20 && took < 2500, qPrintable(QString::number(took)));
    }

    void failed_write_is_sent_once() {
        SlaveOptions o = with_registers();
        o.silent = true;
        start(o);
        ModbusRTU link(slave.port().toStdString(), 9600, 1, "N", 1, 8, 0.3, 1);
        QVERIFY(link.connect());
        for (const bool multiple : {false, true}) {
            const auto w = multiple ? link.write_registers(0, {5}) : link.write_register(0, 5);
            QVERIFY(!w.ok);
            QVERIFY(w.error && !w.error->empty());
        }
        QVERIFY(slave.wait_for_requests(2));
        const auto log = slave.requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].function, 6);
        QCOMPARE(log[1].function, 16);
    }

    void values_that_cannot_be_sent() {
        start(with_registers());
        ModbusRTU link(slave.port().toStdString());
        QVERIFY(link.connect());
        QVERIFY(!link.write_register(0, 65536).ok);
        QVERIFY(!link.write_register(0, -1).ok);
        QVERIFY(!link.write_registers(70000, {1}).ok);
        QVERIFY(link.read_register(-1).error);
        QCOMPARE(slave.requests().size(), 0);
    }

    // Frames of two threads never interleave: each request is whole and answered.
    void two_threads_one_link() {
        start(with_registers());
        ModbusRTU link(slave.port().toStdString());
        QVERIFY(link.connect());
        std::atomic<int> good{0};
        const auto work = [&](int address, int expected) {
            for (int i = 0; i < 40; ++i) {
                const auto r = link.read_register(address);
                if (!r.error && int(*r.value) == expected)
                    ++good;
            }
        };
        std::thread a(work, 0, 3);
        std::thread b(work, 7, 42);
        a.join();
        b.join();
        QCOMPARE(good.load(), 80);
        const auto log = slave.requests();
        QCOMPARE(log.size(), 80);
        for (int i = 1; i < log.size(); ++i)
            QVERIFY(log[i].start >= log[i - 1].end);
    }

    void closed_link_fails_cleanly() {
        start(with_registers());
        ModbusRTU link(slave.port().toStdString());
        QVERIFY(link.connect());
        link.close();
        QVERIFY(!link.is_open());
        const auto r = link.read_register(0);
        QCOMPARE(QString::fromStdString(r.error.value_or("")), QString("the link is closed"));
        const auto w = link.write_register(0, 1);
        QVERIFY(!w.ok);
        QCOMPARE(QString::fromStdString(w.error.value_or("")), QString("the link is closed"));
        link.close();
        QCOMPARE(slave.requests().size(), 0);
    }

    void port_opens_once() {
        start(with_registers());
        ModbusRTU first(slave.port().toStdString());
        ModbusRTU second(slave.port().toStdString());
        QVERIFY(first.connect());
        QVERIFY(!second.connect());
        QVERIFY(!second.is_open());
        first.close();
        QVERIFY(second.connect());
        QCOMPARE(int(*second.read_register(0).value), 3);
    }

    void ports_that_do_not_open() {
        ModbusRTU missing("/dev/does-not-exist");
        QVERIFY(!missing.connect());
        missing.close();
        ModbusRTU never("/dev/does-not-exist");
        never.close();
        QVERIFY(never.read_register(0).error);
    }

    void framing_refused_data() {
        QTest::addColumn<QString>("parity");
        QTest::addColumn<int>("stopbits");
        QTest::addColumn<int>("bytesize");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("error");
        QTest::newRow("parity") << "X" << 1 << 8 << 0.5 << "parity: \"X\" is not N, E or O";
        QTest::newRow("stop bits") << "N" << 3 << 8 << 0.5 << "stopbits: 3 is not 1 or 2";
        QTest::newRow("data bits") << "E" << 1 << 9 << 0.5 << "bytesize: 9 is not 5 to 8";
        QTest::newRow("timeout") << "O" << 2 << 7 << 0.0
                                 << "timeout: not a positive number of seconds";
    }
    void framing_refused() {
        QFETCH(QString, parity);
        QFETCH(int, stopbits);
        QFETCH(int, bytesize);
        QFETCH(double, timeout);
        QFETCH(QString, error);
        ModbusRTU link("/dev/null", 9600, 1, parity.toStdString(), stopbits, bytesize, timeout);
        QCOMPARE(QString::fromStdString(link.framing_error()), error);
        QVERIFY(!link.connect());
    }
};

QTEST_GUILESS_MAIN(TestLink)
#include "test_link.moc"
