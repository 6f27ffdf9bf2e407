#include "fault_line.h"
#include "link/modbus_client.h"
#include "link/port_identity.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {
// The transmitter's registers, and one more of each kind further up.
SlaveOptions with_registers() {
    SlaveOptions o = transmitter_slave();
    o.holding[7] = 42;
    o.input[5] = 123;
    return o;
}
QString text(const std::optional<LinkError> &e) {
    return e ? QString::fromStdString(english_text(*e)) : QString();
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
    void cleanup() {
        slave.stop();
        // The next case's slave may get this one's pseudo-terminal: a late answer this case
        // left to come would be waited out there, as on any port.
        std::this_thread::sleep_until(all_ports_quiet_at());
    }

    // What goes on the wire: one register a request, the address unchanged, the four codes only.
    void requests_on_the_wire() {
        start(with_registers());
        ModbusRTU link(LinkSettings{slave.port().toStdString()});
        QVERIFY(link.connect());
        QVERIFY(link.is_open());
        const auto type = link.read_register(0);
        QVERIFY(!type.error);
        QCOMPARE(int(*type.value), 3);
        QCOMPARE(int(*link.read_register(1).value), 65336);
        QCOMPARE(int(*link.read_input_register(0).value), 2537);
        QCOMPARE(int(*link.read_input_register(5).value), 123);
        QVERIFY(link.write_registers(7, {9}).ok());
        QVERIFY(link.write_register(2, 65535).ok());
        QCOMPARE(int(*link.read_register(7).value), 9);
        QCOMPARE(int(*link.read_register(2).value), 65535);
        // The slave logs a request once its answer is out: the last line may follow the answer.
        QVERIFY(slave.wait_for_requests(8));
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
        LinkSettings other_cfg;
        other_cfg.port = slave.port().toStdString();
        other_cfg.slave = 16;
        other_cfg.timeout = 0.2;
        other_cfg.retries = 0;
        ModbusRTU other(other_cfg);
        QVERIFY(other.connect());
        QVERIFY(other.read_register(0).error);
        other.close();
        LinkSettings link_cfg;
        link_cfg.port = slave.port().toStdString();
        link_cfg.slave = 17;
        ModbusRTU link(link_cfg);
        QVERIFY(link.connect());
        QCOMPARE(int(*link.read_register(0).value), 3);
    }

    // Every exception response ends the exchange at once and names its code, whatever the code.
    void exception_is_not_retried_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("2, defined") << 2 << "Modbus: exception 2 (illegal data address)";
        QTest::newRow("0") << 0 << "Modbus: exception 0 (not defined by the standard)";
        QTest::newRow("12") << 12 << "Modbus: exception 12 (not defined by the standard)";
        QTest::newRow("32") << 32 << "Modbus: exception 32 (not defined by the standard)";
        QTest::newRow("255") << 255 << "Modbus: exception 255 (not defined by the standard)";
    }
    void exception_is_not_retried() {
        QFETCH(int, code);
        QFETCH(QString, text);
        SlaveOptions o = with_registers();
        o.exceptions = {QString("3:1:%1").arg(code), QString("6:1:%1").arg(code),
                        QString("16:1:%1").arg(code)};
        start(o);
        // A long timeout: a read that waited for another answer, or tried again, would take
        // it whole.
        LinkSettings link_cfg{slave.port().toStdString()};
        link_cfg.timeout = 3.0;
        ModbusRTU link(link_cfg);
        QVERIFY(link.connect());
        QElapsedTimer t;
        t.start();
        const auto r = link.read_register(1);
        QVERIFY(!r.value);
        QVERIFY(r.error);
        QCOMPARE(r.error->kind, LinkFailure::exception);
        QCOMPARE(int(r.error->code), code);
        QCOMPARE(::text(r.error), text);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(slave.wait_for_requests(1));
        QCOMPARE(slave.requests().size(), 1);
        for (const bool multiple : {false, true}) {
            const auto w = multiple ? link.write_registers(1, {1}) : link.write_register(1, 1);
            QVERIFY(!w.ok());
            QCOMPARE(::text(w.error), text);
        }
        QVERIFY(slave.wait_for_requests(3));
        QCOMPARE(slave.requests().size(), 3);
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
        LinkSettings link_cfg;
        link_cfg.port = slave.port().toStdString();
        link_cfg.timeout = timeout;
        link_cfg.retries = retries;
        ModbusRTU link(link_cfg);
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
            QCOMPARE(r.error->kind, LinkFailure::timeout);
            QCOMPARE(text(r.error), QString("no response from the device (timeout)"));
            // Every attempt waits out the timeout; a pause parts two attempts, none follows the
            // last.
            const double least = (retries + 1) * timeout + retries * 0.05;
            QVERIFY2(took >= least * 1000 - 20, qPrintable(QString::number(took)));
            QVERIFY2(took <= least * 1000 + 1000, qPrintable(QString::number(took)));
        }
    }

    void silent_device_bound() {
        SlaveOptions o = with_registers();
        o.silent = true;
        start(o);
        ModbusRTU link(LinkSettings{slave.port().toStdString()});
        QVERIFY(link.connect());
        QElapsedTimer t;
        t.start();
        const auto r = link.read_input_register(0);
        const qint64 took = t.elapsed();
        QVERIFY(r.error);
        QCOMPARE(slave.requests().size(), 2);
        // Two attempts of 0.5 s and the pause between them; a generous margin above.
        QVERIFY2(took >= 1050 - 20 && took < 2050, qPrintable(QString::number(took)));
    }

    void failed_write_is_sent_once() {
        SlaveOptions o = with_registers();
        o.silent = true;
        start(o);
        LinkSettings link_cfg;
        link_cfg.port = slave.port().toStdString();
        link_cfg.timeout = 0.3;
        ModbusRTU link(link_cfg);
        QVERIFY(link.connect());
        for (const bool multiple : {false, true}) {
            const auto w = multiple ? link.write_registers(0, {5}) : link.write_register(0, 5);
            QVERIFY(!w.ok());
            QVERIFY(w.error);
            QCOMPARE(w.error->kind, LinkFailure::timeout);
        }
        QVERIFY(slave.wait_for_requests(2));
        const auto log = slave.requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].function, 6);
        QCOMPARE(log[1].function, 16);
    }

    // An answer that comes after its request timed out is never taken for the answer to a later
    // request: the next exchange waits until it can no longer come, and flushes it.
    void late_answer_is_not_taken_for_the_next() {
        start(with_registers());
        FaultLine line;
        QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        ModbusRTU link(LinkSettings{line.port().toStdString()});
        QVERIFY(link.connect());
        // Both attempts of the read are answered 1.2 s late.
        QVERIFY(line.arm("delay ms=1200", 2));
        const auto first = link.read_register(0);
        QCOMPARE(first.error ? first.error->kind : LinkFailure::closed, LinkFailure::timeout);
        const auto second = link.read_register(1);
        QVERIFY2(!second.error, qPrintable(text(second.error) + line.log()));
        QCOMPARE(int(*second.value), 65336);
        // The same for writes: the late echo of one write is no answer to the next.
        QVERIFY(line.arm("delay ms=1200", 1));
        QVERIFY(!link.write_register(1, 5).ok());
        const auto w = link.write_register(2, 7);
        QVERIFY2(w.ok(), qPrintable(text(w.error) + line.log()));
        QCOMPARE(int(*link.read_register(2).value), 7);
    }

    // A transmitter that answers every request 700 ms late, past the timeout: the first link's
    // answer is still on its way when a second link, on the same port under another name, sends
    // its own request. The second waits it out, as the first would have: it never takes that
    // answer (register 0's word) for its own (register 1's).
    void late_answer_is_not_taken_by_the_next_link() {
        start(with_registers());
        FaultLine line;
        QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        QVERIFY(line.arm("delay ms=700", 100));
        QTemporaryDir dir;
        const QString alias = dir.filePath("alias");
        QVERIFY(QFile::link(line.port(), alias));
        LinkSettings on;
        on.port = line.port().toStdString();
        on.timeout = 0.5;
        on.retries = 0;
        {
            ModbusRTU first(on);
            QVERIFY(first.connect());
            QCOMPARE(first.read_register(0).error->kind, LinkFailure::timeout);
        }
        on.port = alias.toStdString();
        ModbusRTU second(on);
        QVERIFY(second.connect());
        const auto r = second.read_register(1);
        QVERIFY2(!r.value || *r.value == 65336, qPrintable(QString::number(*r.value)));
        QVERIFY(slave.wait_for_requests(2));
        const auto log = slave.requests();
        // Sent once the first request's answer could no longer come: its timeout and 1.2 s.
        QVERIFY2(log[1].start - log[0].start >= 1.7 - 0.05,
                 qPrintable(QString::number(log[1].start - log[0].start)));
    }

    // The tap sees every frame and every failed wait, as the link met it on the line.
    void tap_tells_each_kind_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");   // of the record after the request
        QTest::addColumn<bool>("bytes"); // whether that record carries bytes
        QTest::newRow("answer") << "" << int(FrameKind::answer) << true;
        QTest::newRow("no answer") << "drop_answer" << int(FrameKind::timeout) << false;
        QTest::newRow("cut answer") << "truncate" << int(FrameKind::timeout) << true;
        QTest::newRow("bad CRC") << "bad_crc" << int(FrameKind::bad_crc) << true;
        QTest::newRow("garbled") << "garble" << int(FrameKind::bad_crc) << true;
        QTest::newRow("another device") << "other_unit" << int(FrameKind::other_device) << true;
    }
    void tap_tells_each_kind() {
        QFETCH(QString, fault);
        QFETCH(int, kind);
        QFETCH(bool, bytes);
        start(with_registers());
        FaultLine line;
        QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        if (!fault.isEmpty())
            QVERIFY(line.arm(fault));
        std::mutex lock;
        std::vector<FrameRecord> seen;
        LinkSettings s{line.port().toStdString()};
        s.timeout = 0.3;
        s.retries = 0;
        s.tap = [&](const FrameRecord &r) {
            const std::lock_guard<std::mutex> guard(lock);
            seen.push_back(r);
        };
        ModbusRTU link(s);
        QVERIFY(link.connect());
        const auto r = link.read_register(1);
        QCOMPARE(r.error.has_value(), kind != int(FrameKind::answer));
        const std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(seen.size(), size_t(2));
        QCOMPARE(int(seen[0].kind), int(FrameKind::request));
        QCOMPARE(seen[0].bytes, with_crc({1, 3, 0, 1, 0, 1}));
        QCOMPARE(seen[0].port, s.port);
        QVERIFY(!seen[0].turnaround_ms);
        QCOMPARE(int(seen[1].kind), kind);
        QCOMPARE(!seen[1].bytes.empty(), bytes);
        QVERIFY(seen[1].turnaround_ms && *seen[1].turnaround_ms > 0);
        if (kind == int(FrameKind::answer))
            QCOMPARE(seen[1].bytes, with_crc({1, 3, 2, 0xFF, 0x38}));
        if (kind == int(FrameKind::timeout))
            QVERIFY(*seen[1].turnaround_ms >= 300 - 5);
    }

    // A late answer the link waits out is read before the next request and told as such:
    // the technician sees where the slow device's answer went.
    void tap_tells_the_late_answer() {
        start(with_registers());
        FaultLine line;
        QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        QVERIFY(line.arm("delay ms=700"));
        std::mutex lock;
        std::vector<FrameRecord> seen;
        LinkSettings s{line.port().toStdString()};
        s.timeout = 0.3;
        s.retries = 0;
        s.tap = [&](const FrameRecord &r) {
            const std::lock_guard<std::mutex> guard(lock);
            seen.push_back(r);
        };
        ModbusRTU link(s);
        QVERIFY(link.connect());
        QCOMPARE(link.read_register(0).error->kind, LinkFailure::timeout);
        const auto second = link.read_register(1);
        QVERIFY2(!second.error, qPrintable(text(second.error) + line.log()));
        QCOMPARE(int(*second.value), 65336);
        const std::lock_guard<std::mutex> guard(lock);
        std::vector<int> kinds;
        for (const FrameRecord &r : seen)
            kinds.push_back(int(r.kind));
        QCOMPARE(kinds, (std::vector<int>{int(FrameKind::request), int(FrameKind::timeout),
                                          int(FrameKind::late_answer), int(FrameKind::request),
                                          int(FrameKind::answer)}));
        // The first read's answer: register 0's word.
        QCOMPARE(seen[2].bytes, with_crc({1, 3, 2, 0, 3}));
    }

    // A close from another thread lands in each of the link's waits in turn, at several moments
    // of each: close() itself returns at once, the wait ends with it (the answer's wait alone
    // runs to its timeout: the bytes are the system's), and no further request goes out.
    // ends_within is generous, and still below what the wait had left where that is long: a
    // pty carries bytes at once whatever the rate, so a read at 1200 baud is its 32 ms of
    // silence, and those rows show only that nothing is left waiting.
    void close_during_each_wait_data() {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<int>("baud");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<int>("retries");
        QTest::addColumn<QString>("fault");   // armed on the faulty line before the read
        QTest::addColumn<int>("close_after"); // ms after the reads began
        QTest::addColumn<int>("ends_within"); // ms after close() returned
        // 32 ms of silence between frames at 1200 baud, most of each read.
        for (int at : {5, 17, 29, 41})
            QTest::newRow(qPrintable(QString("silence, %1 ms").arg(at)))
                << "silence" << 1200 << 0.5 << 0 << "" << at << 500;
        // Every answer's CRC broken: the read is almost all 50 ms pauses between attempts, a
        // thousand of them (50 s) unless the close ends it.
        for (int at : {20, 45, 70, 95})
            QTest::newRow(qPrintable(QString("retry pause, %1 ms").arg(at)))
                << "pause" << 9600 << 0.5 << 1000 << "bad_crc" << at << 1000;
        // The first read's answer never comes: the next waits its late answer out, until 1.5 s
        // after the first request; half of what it has left, or 100 ms at its end.
        for (int at : {350, 700, 1400})
            QTest::newRow(qPrintable(QString("late-answer hold-off, %1 ms").arg(at)))
                << "hold-off" << 9600 << 0.3 << 0 << "drop_answer" << at
                << std::max(100, (1500 - at) / 2);
        // A silent device: the close lands while the first attempt waits for its answer, which
        // runs out 600 ms later; a second attempt would take 850 ms more.
        QTest::newRow("answer") << "answer" << 9600 << 0.8 << 1 << "drop_answer" << 200 << 1200;
    }
    void close_during_each_wait() {
        QFETCH(QString, wait);
        QFETCH(int, baud);
        QFETCH(double, timeout);
        QFETCH(int, retries);
        QFETCH(QString, fault);
        QFETCH(int, close_after);
        QFETCH(int, ends_within);
        start(with_registers());
        FaultLine line;
        QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        if (!fault.isEmpty())
            QVERIFY(line.arm(fault, wait == "hold-off" ? 1 : 100000));
        LinkSettings on;
        on.port = line.port().toStdString();
        on.baudrate = baud;
        on.timeout = timeout;
        on.retries = retries;
        ModbusRTU link(on);
        QVERIFY(link.connect());
        using Clock = std::chrono::steady_clock;
        std::atomic<int> reads{0};
        Clock::time_point reader_ended;
        std::optional<LinkError> last;
        const auto began = Clock::now();
        std::thread reader([&] {
            // Reads until the link says it is closed; the failures of the line before that are
            // the fault at work.
            for (;;) {
                const auto r = link.read_register(0);
                ++reads;
                if (r.error && r.error->kind == LinkFailure::closed)
                    break;
            }
            reader_ended = Clock::now();
        });
        std::this_thread::sleep_until(began + std::chrono::milliseconds(close_after));
        const auto closing = Clock::now();
        link.close();
        const auto closed = Clock::now();
        reader.join();
        const auto ms = [](Clock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        // close() itself never waits: had it waited for the exchange, the rows of the pauses, of
        // the answer and of the hold-off's first moments would take 0.6 s and more.
        QVERIFY2(ms(closed - closing) < 250, qPrintable(QString::number(ms(closed - closing))));
        QVERIFY2(ms(reader_ended - closed) < ends_within,
                 qPrintable(QString("%1 ms after close, %2 reads")
                                .arg(ms(reader_ended - closed))
                                .arg(reads.load())));
        QVERIFY(!link.holds_port());
        if (wait == "answer") {
            // The attempt on the wire when the link closed was its last.
            QVERIFY(slave.wait_for_requests(1));
            QCOMPARE(slave.requests().size(), 1);
        }
        if (wait == "hold-off")
            QCOMPARE(reads.load(), 2);
    }

    // close() never waits for the exchange in progress; the waits inside the link are cut short
    // and the port is let go as soon as the exchange ends.
    void close_cuts_waits_short() {
        start(with_registers());
        FaultLine line;
        QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        LinkSettings link_cfg;
        link_cfg.port = line.port().toStdString();
        link_cfg.timeout = 0.3;
        ModbusRTU link(link_cfg);
        QVERIFY(link.connect());
        QVERIFY(line.arm("drop_answer", 2));
        QCOMPARE(link.read_register(0).error->kind, LinkFailure::timeout);
        // The next read waits until the late answers can no longer come (1.5 s after the last
        // request): a close during that wait ends it at once.
        std::optional<LinkError> error;
        QElapsedTimer t;
        t.start();
        std::thread reader([&] { error = link.read_register(1).error; });
        QTest::qWait(200);
        QElapsedTimer closing;
        closing.start();
        link.close();
        const qint64 close_took = closing.elapsed();
        reader.join();
        const qint64 read_took = t.elapsed();
        // The hold-off would end 1.5 s after the second attempt's request, 1.2 s after the read
        // began: close() waiting for it would take a second, the read all of it.
        QVERIFY2(close_took < 500, qPrintable(QString::number(close_took)));
        QVERIFY2(read_took < 1000, qPrintable(QString::number(read_took)));
        QCOMPARE(error ? error->kind : LinkFailure::timeout, LinkFailure::closed);
        QVERIFY(!link.holds_port());
        QCOMPARE(slave.requests().size(), 2);
        // The port is free again for a new link.
        ModbusRTU next(LinkSettings{line.port().toStdString()});
        QVERIFY(next.connect());
    }

    // A close while a serial port waits for its answer ends that wait at once, not when the
    // timeout runs out: the port is let go then. The request went out, so its answer may still
    // come: the next link on the port waits it out, as after a timeout.
    void close_cuts_the_wait_for_an_answer() {
        SlaveOptions o = with_registers();
        o.silent = true;
        start(o);
        LinkSettings on;
        on.port = slave.port().toStdString();
        on.timeout = 1.5;
        ModbusRTU link(on);
        QVERIFY(link.connect());
        std::optional<LinkError> error;
        std::thread reader([&] { error = link.read_register(0).error; });
        QVERIFY(slave.wait_for_requests(1));
        QElapsedTimer closed;
        closed.start();
        link.close();
        reader.join();
        const qint64 ended_after = closed.elapsed();
        // Run out, the wait would end over a second after the close.
        QVERIFY2(ended_after < 800, qPrintable(QString::number(ended_after)));
        QCOMPARE(error ? error->kind : LinkFailure::timeout, LinkFailure::closed);
        QVERIFY(!link.holds_port());
        QCOMPARE(slave.requests().size(), 1);
        ModbusRTU next(LinkSettings{slave.port().toStdString()});
        QVERIFY(next.connect());
        QVERIFY(slave.set_silent(false));
        QVERIFY(next.read_register(0).ok());
        const QList<SlaveRequest> log = slave.requests();
        QCOMPARE(log.size(), 2);
        const double held_off = log[1].start - log[0].end;
        const double margin = std::chrono::duration<double>(LATE_ANSWER_MARGIN).count();
        QVERIFY2(held_off > on.timeout + margin - 0.05, qPrintable(QString::number(held_off)));
    }

    void values_that_cannot_be_sent() {
        start(with_registers());
        ModbusRTU link(LinkSettings{slave.port().toStdString()});
        QVERIFY(link.connect());
        QVERIFY(!link.write_register(0, 65536).ok());
        QVERIFY(!link.write_register(0, -1).ok());
        QVERIFY(!link.write_registers(70000, {1}).ok());
        QVERIFY(link.read_register(-1).error);
        QCOMPARE(slave.requests().size(), 0);
    }

    // Frames of two threads never interleave: each request is whole and answered.
    void two_threads_one_link() {
        start(with_registers());
        ModbusRTU link(LinkSettings{slave.port().toStdString()});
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
        ModbusRTU link(LinkSettings{slave.port().toStdString()});
        QVERIFY(link.connect());
        link.close();
        QVERIFY(!link.is_open());
        const auto r = link.read_register(0);
        QCOMPARE(text(r.error), QString("the link is closed"));
        const auto w = link.write_register(0, 1);
        QVERIFY(!w.ok());
        QCOMPARE(text(w.error), QString("the link is closed"));
        QVERIFY(!link.holds_port());
        link.close();
        QCOMPARE(slave.requests().size(), 0);
    }

    void port_opens_once() {
        start(with_registers());
        ModbusRTU first(LinkSettings{slave.port().toStdString()});
        ModbusRTU second(LinkSettings{slave.port().toStdString()});
        QVERIFY(first.connect());
        QVERIFY(!second.connect());
        QVERIFY(!second.is_open());
        QCOMPARE(second.open_failure()->kind, LinkFailure::port_in_use);
        first.close();
        QVERIFY(second.connect());
        QCOMPARE(int(*second.read_register(0).value), 3);
    }

    void ports_that_do_not_open() {
        ModbusRTU missing(LinkSettings{"/dev/does-not-exist"});
        QVERIFY(!missing.connect());
        QCOMPARE(missing.open_failure()->kind, LinkFailure::open_failed);
        QCOMPARE(text(missing.open_failure()),
                 QString("the port could not be opened: No such file or directory"));
        missing.close();
        ModbusRTU never(LinkSettings{"/dev/does-not-exist"});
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
        QTest::newRow("timeout 0")
            << "O" << 2 << 7 << 0.0 << "timeout: not a number of seconds from 0.000001 to 3600";
        // Below a microsecond the library would quietly keep its own 0.5 s.
        QTest::newRow("timeout below 1 us")
            << "N" << 1 << 8 << 4e-7 << "timeout: not a number of seconds from 0.000001 to 3600";
        QTest::newRow("timeout 1 us") << "N" << 1 << 8 << 1e-6 << "";
    }
    void framing_refused() {
        QFETCH(QString, parity);
        QFETCH(int, stopbits);
        QFETCH(int, bytesize);
        QFETCH(double, timeout);
        QFETCH(QString, error);
        LinkSettings link_cfg;
        link_cfg.port = "/dev/does-not-exist";
        link_cfg.parity = parity.toStdString();
        link_cfg.stopbits = stopbits;
        link_cfg.bytesize = bytesize;
        link_cfg.timeout = timeout;
        ModbusRTU link(link_cfg);
        QCOMPARE(text(link.framing_error()), error);
        QVERIFY(!link.connect());
    }
};

QTEST_GUILESS_MAIN(TestLink)
#include "test_link.moc"
