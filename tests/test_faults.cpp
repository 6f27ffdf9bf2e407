#include "drawn_tone.h"
#include "fault_line.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"
#include "window_fixture.h"

#include "device/connection.h"
#include "device/search.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

const QByteArray CONFIG = TRANSMITTER_CONFIG;

// Longest a faulty operation may take: two attempts of a truncated answer (libmodbus waits its
// 0.5 s byte timeout for the rest) take about 1.1 s.
constexpr int kEndsWithinMs = 5000;

// The rates the start-up search tries for this configuration, in its order.
std::vector<int> search_order() {
    return search_rates(preselected_baud(Json::parse(TRANSMITTER_JSON)));
}

// The catalogue's own texts, looked up once the catalogue exists.
QString text(const char *key) {
    return catalogue_text("pt", QLatin1String(key));
}
QString READ_OK() {
    return text("read_done");
}
QString SAVED() {
    return text("saved");
}
QString FOUND() {
    return text("detected");
}
QString NOT_FOUND() {
    return text("not_found");
}
QString LOST() {
    return text("lost_detail");
}
QString TIMEOUT() {
    return text("link_timeout");
}
QString BAD_CRC() {
    return text("link_bad_crc");
}
QString OTHER_UNIT() {
    return text("link_wrong_slave");
}
// A pulled adapter: the wait for an answer ends at the hang-up; a request sent afterwards fails.
// The reason is the system's own text.
QString HUNG_UP() {
    return text("link_port") + ": Connection reset by peer";
}
QString GONE() {
    return text("link_port") + ": Input/output error";
}
QString DISCONNECTED() {
    return text("disconnected");
}

const QMap<int, QString> TYPE_NAMES = {{0, "Pt100"}, {2, "TC J"}, {3, "TC K"}};

// A write as the slave logs it.
struct Write {
    int function;
    int address;
    QList<int> values;
    bool operator==(const Write &o) const {
        return function == o.function && address == o.address && values == o.values;
    }
};

// What the operator asks to save: TC J, -12.5, 100.0, in the order the window writes them.
const QList<Write> ASKED = {{16, 0, {2}}, {6, 1, {65411}}, {6, 2, {1000}}};

// The four fields that show what the transmitter holds.
struct Shown {
    QString type;
    double min;
    double max;
    QString temp;
};

Shown shown(MainWindow &w) {
    return {w.ui().get<QComboBox>("combo_type")->currentText(),
            w.ui().get<QDoubleSpinBox>("spn_min")->value(),
            w.ui().get<QDoubleSpinBox>("spn_max")->value(),
            w.ui().get<QLabel>("lbl_temp_value")->text()};
}

void show(MainWindow &w, const Shown &s) {
    w.ui().get<QComboBox>("combo_type")->setCurrentText(s.type);
    w.ui().get<QDoubleSpinBox>("spn_min")->setValue(s.min);
    w.ui().get<QDoubleSpinBox>("spn_max")->setValue(s.max);
    w.ui().get<QLabel>("lbl_temp_value")->setText(s.temp);
}

double signed_tenths(int word) {
    return (word >= 32768 ? word - 65536 : word) / 10.0;
}

// What a good read shows for these holding registers.
Shown shown_for(const QMap<int, int> &holding) {
    return {TYPE_NAMES.value(holding[0]), signed_tenths(holding[1]), signed_tenths(holding[2]),
            QString::fromUtf8("25.37 °C")};
}

QList<Write> writes_of(const QList<SlaveRequest> &log) {
    QList<Write> out;
    for (const SlaveRequest &r : log)
        if (r.function == 6 || r.function == 16)
            out << Write{r.function, r.address, r.values};
    return out;
}

QString status_of(MainWindow &w) {
    return w.ui().get<QLabel>("status")->text();
}
// The colour the status line is drawn in.
Tone status_tone(MainWindow &w) {
    return drawn_tone(w.ui().get<QLabel>("status"));
}

bool poll(MainWindow &w) {
    seams(w).poll_device();
    return seams(w).polling && QTest::qWaitFor([&] { return !seams(w).polling; }, kEndsWithinMs);
}

// Connect as the operator does; the rows drive the link watch themselves, tick by tick.
bool connect_and_read(MainWindow &w) {
    if (!seams(w).open_link(kEndsWithinMs))
        return false;
    seams(w).poll_timer->stop();
    return QTest::qWaitFor([&] { return !seams(w).busy; }, kEndsWithinMs) && w.link_open();
}

// Faults that keep the request from the slave; the others break only its answer.
bool reaches_slave(const QString &fault) {
    return fault != "drop_request" && fault != "unplug";
}

// The default response timeout, for the rows about answers that come later than it.
const QByteArray CONFIG_DEFAULT_TIMEOUT =
    QByteArray(TRANSMITTER_CONFIG).replace("\"timeout\": 0.2", "\"timeout\": 0.5");

// The GUI thread's longest stall while it lives: the widest gap between ticks of a fast timer.
class StallMeter {
  public:
    StallMeter() {
        clock_.start();
        ticks_.setInterval(2);
        QObject::connect(&ticks_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = qMax(worst_, now - last_);
            last_ = now;
        });
        ticks_.start();
    }
    qint64 worst() const { return qMax(worst_, clock_.elapsed() - last_); }

  private:
    QTimer ticks_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

bool workers_done(MainWindow &w) {
    for (const SerialWorker *t : w.findChildren<SerialWorker *>())
        if (t->isRunning())
            return false;
    return true;
}

} // namespace

#define COMPARE_SHOWN(actual, expected)                                                            \
    do {                                                                                           \
        const Shown a_ = (actual), e_ = (expected);                                                \
        QCOMPARE(a_.type, e_.type);                                                                \
        QCOMPARE(a_.min, e_.min);                                                                  \
        QCOMPARE(a_.max, e_.max);                                                                  \
        QCOMPARE(a_.temp, e_.temp);                                                                \
    } while (false)

class TestFaults : public QObject {
    Q_OBJECT
    SlaveFixture slave;
    FaultLine line;

    static void row(const char *op, const char *fault, int times, int skip, bool done,
                    const QString &status, int step = 0) {
        const QString baud = QString::number(search_order()[size_t(step)]);
        QTest::addRow("%s: %s x%d after %d", op, fault, times, skip)
            << QString(op) << QString(fault) << times << skip << done << status << baud;
    }

  private slots:
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
    }
    void cleanup() {
        // What went over the line explains a failed row better than any single comparison.
        if (QTest::currentTestFailed())
            qWarning("relay log:\n%s", qPrintable(line.log()));
        // The next row reuses the slave and the relay, unless this one changed what the slave
        // holds or may have left either in a state of its own.
        if (QTest::currentTestFailed() || !writes_of(slave.requests()).isEmpty()) {
            line.stop();
            slave.stop();
        }
        remove_config();
    }
    void cleanupTestCase() {
        line.stop();
        slave.stop();
    }

    // op: the operation the fault hits. fault, times, skip: what the relay breaks, on how many
    // requests, after how many good ones. done: the operation did all it was asked (the poll was
    // answered, the read shows the slave's words, the save wrote all three, the search found the
    // transmitter at the first rate). status: the status line once it ended. baud: the rate
    // chosen after a search (for rows other than the search's, the rate it starts with).
    void faulty_line_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("skip");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("baud");

        // The link watch: one poll is two attempts; both broken make one failed poll, which
        // only turns the indicator to checking. The status line keeps what the read said.
        row("poll", "none", 1, 0, true, READ_OK());
        for (const char *fault :
             {"drop_request", "drop_answer", "delay", "bad_crc", "noise", "truncate", "other_unit"})
            row("poll", fault, 2, 0, false, READ_OK());
        // The first attempt's answer turns up while the retry waits: the same register, so
        // taking it is right.
        row("poll", "late", 1, 0, true, READ_OK());
        row("poll", "unplug", 1, 0, false, READ_OK());

        // A read: one broken exchange is masked by the retry; two in a row on the second
        // register fail the read, and nothing of it is shown. Where a late answer was taken for
        // the retry, the retry's own answer is still on its way: it must not pass for the next
        // register's.
        row("read", "none", 1, 0, true, READ_OK());
        for (const char *fault : {"drop_request", "drop_answer", "delay", "late", "bad_crc",
                                  "noise", "truncate", "other_unit"})
            row("read", fault, 1, 0, true, READ_OK());
        row("read", "drop_request", 2, 1, false, TIMEOUT());
        row("read", "drop_answer", 2, 1, false, TIMEOUT());
        row("read", "delay", 2, 1, false, TIMEOUT());
        row("read", "bad_crc", 2, 1, false, BAD_CRC());
        row("read", "noise", 2, 1, false, BAD_CRC());
        row("read", "truncate", 2, 1, false, TIMEOUT());
        row("read", "other_unit", 2, 1, false, OTHER_UNIT());
        // Noise on the address byte: damaged on the line, never "another device".
        row("read", "garble", 2, 1, false, BAD_CRC());
        row("read", "unplug", 1, 0, false, GONE());

        // A save: writes are never repeated, so a fault on the second write ends the save there.
        row("save", "none", 1, 0, true, SAVED());
        row("save", "drop_request", 1, 1, false, TIMEOUT());
        row("save", "drop_answer", 1, 1, false, TIMEOUT());
        row("save", "delay", 1, 1, false, TIMEOUT());
        row("save", "late", 1, 1, false, TIMEOUT());
        row("save", "bad_crc", 1, 1, false, BAD_CRC());
        row("save", "noise", 1, 1, false, BAD_CRC());
        row("save", "truncate", 1, 1, false, TIMEOUT());
        row("save", "other_unit", 1, 1, false, OTHER_UNIT());
        row("save", "garble", 1, 1, false, BAD_CRC());
        row("save", "unplug", 1, 1, false, HUNG_UP());

        // The start-up search: a probe is one attempt, so a broken one moves the search on to
        // the next rate, where this slave (which answers at any rate) is found.
        row("search", "none", 1, 0, true, FOUND());
        for (const char *fault : {"drop_request", "drop_answer", "delay", "late", "bad_crc",
                                  "noise", "truncate", "other_unit"})
            row("search", fault, 1, 0, false, FOUND(), 1);
        row("search", "unplug", 1, 0, false, NOT_FOUND());
    }

    // Through the faulty line, end to end: no hang, nothing shown that the transmitter did not
    // send, nothing written that the operator did not ask for, and a line that works again
    // afterwards (after a pulled adapter: once the link is declared lost and reconnected).
    void faulty_line() {
        QFETCH(QString, op);
        QFETCH(QString, fault);
        QFETCH(int, times);
        QFETCH(int, skip);
        QFETCH(bool, done);
        QFETCH(QString, status);
        QFETCH(QString, baud);

        if (line.port().isEmpty()) {
            QVERIFY2(slave.start(transmitter_slave(SlaveLine::own_pty)), qPrintable(slave.error()));
            QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        }
        QVERIFY(line.reset());
        const int first = slave.requests().size();
        const auto writes = [&] { return writes_of(slave.requests().mid(first)); };
        const QString port = line.port();
        const auto arm = [&] { return fault == "none" || line.arm(fault, times, skip); };
        const bool red = status != READ_OK() && status != SAVED() && status != FOUND();
        if (op == "search")
            QVERIFY(arm());

        auto w = make_window(CONFIG, {{port, "USB serial"}});
        auto *button = w->ui().get<QPushButton>("btn_connect");
        // The start-up search runs first, whatever the row.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return button->isEnabled() && !status_of(*w).isEmpty() &&
                                status_of(*w) != text("detecting");
                     },
                     10000),
                 qPrintable(status_of(*w)));
        if (op == "search") {
            QCOMPARE(status_of(*w), fill(status, port));
            QCOMPARE(status_tone(*w), red ? Tone::error : Tone::success);
            QCOMPARE(w->ui().get<QComboBox>("com_port")->currentText(), port);
            QCOMPARE(w->ui().get<QComboBox>("com_baud")->currentText(), baud);
            QVERIFY(!seams(*w).client);
            QCOMPARE(seams(*w).conn_state, LinkState::inactive);
            QCOMPARE(button->text(), text("connect"));
        } else {
            QCOMPARE(status_of(*w), fill(FOUND(), port));
            QVERIFY(connect_and_read(*w));
            QCOMPARE(status_of(*w), READ_OK());
            COMPARE_SHOWN(shown(*w), shown_for(TRANSMITTER_HOLDING));
            QVERIFY(poll(*w));
            QCOMPARE(seams(*w).conn_state, LinkState::active);

            // Fields that differ from the slave's: what the operator means to save, or else
            // values the slave never sent, so that a read's effect is plain to see.
            const Shown before =
                op == "save" ? Shown{"TC J", -12.5, 100.0, "--"} : Shown{"Pt100", 12.3, 45.6, "--"};
            show(*w, before);
            QVERIFY(arm());
            if (op == "poll") {
                QVERIFY(poll(*w));
            } else {
                op == "read" ? w->read_all() : w->save_all();
                QVERIFY(seams(*w).busy);
                QVERIFY(QTest::qWaitFor([&] { return !seams(*w).busy; }, kEndsWithinMs));
            }
            // A failed read or save says so on the status line; only the link watch judges
            // the link, and one failed poll does not lose it.
            QCOMPARE(seams(*w).conn_state,
                     op == "poll" && !done ? LinkState::checking : LinkState::active);
            QCOMPARE(seams(*w).poll_failures(), op == "poll" && !done ? 1 : 0);
            QVERIFY(w->link_open());
            QCOMPARE(button->text(), text("disconnect"));
            // A pulled adapter shows as a hang-up during the wait or as an error on the next
            // write, depending on which the link meets first.
            if (fault == "unplug" && op != "poll")
                QVERIFY2(status_of(*w) == HUNG_UP() || status_of(*w) == GONE(),
                         qPrintable(status_of(*w)));
            else
                QCOMPARE(status_of(*w), status);
            QCOMPARE(status_tone(*w), red ? Tone::error : Tone::success);
            if (op == "read" && done)
                COMPARE_SHOWN(shown(*w), shown_for(TRANSMITTER_HOLDING));
            else
                COMPARE_SHOWN(shown(*w), before);
            QCOMPARE(w->ui().get<QLabel>("msg_bar")->isVisibleTo(w.get()), op == "save" && done);
        }

        // Only the writes asked for, each once, in order: all three, or those before the
        // failing one and the failing one itself if it reached the slave.
        const int written = op != "save" ? 0 : done ? 3 : skip + (reaches_slave(fault) ? 1 : 0);
        QCOMPARE(writes(), ASKED.mid(0, written));
        QMap<int, int> holding = TRANSMITTER_HOLDING;
        for (const Write &wr : ASKED.mid(0, written))
            holding[wr.address] = wr.values.front();

        // The fault was used up and every delayed answer has arrived: what follows runs on a
        // good line, and must not be misled by anything left over.
        QVERIFY(QTest::qWaitFor([&] { return line.idle(); }, kEndsWithinMs));
        if (fault == "unplug") {
            if (op != "search") {
                int polls = 0;
                while (seams(*w).conn_state != LinkState::lost && polls < 3) {
                    QVERIFY(poll(*w));
                    ++polls;
                    if (seams(*w).conn_state != LinkState::lost)
                        QCOMPARE(seams(*w).conn_state, LinkState::checking);
                }
                QCOMPARE(polls, op == "poll" ? 2 : 3);
                QCOMPARE(seams(*w).poll_failures(), 3);
                QCOMPARE(seams(*w).conn_state, LinkState::lost);
                QVERIFY(!seams(*w).client);
                QCOMPARE(button->text(), text("connect"));
                QCOMPARE(status_of(*w), LOST());
                QCOMPARE(status_tone(*w), Tone::error);
            }
            QVERIFY(line.replug());
        }
        if (w->link_open()) {
            QVERIFY(poll(*w));
            QCOMPARE(seams(*w).conn_state, LinkState::active);
            QCOMPARE(seams(*w).poll_failures(), 0);
            w->read_all();
            QVERIFY(QTest::qWaitFor([&] { return !seams(*w).busy; }, kEndsWithinMs));
        } else {
            QVERIFY(connect_and_read(*w));
        }
        QCOMPARE(status_of(*w), READ_OK());
        COMPARE_SHOWN(shown(*w), shown_for(holding));
        QCOMPARE(writes(), ASKED.mid(0, written));
    }

    // Answers that come after their request timed out, and a link closed under its exchange:
    // nothing late is taken for a later answer, and the window never waits for the line.
    void late_and_closed_data() {
        QTest::addColumn<QString>("scenario");
        for (const char *name : {"late answer into the next read", "late answer into the next poll",
                                 "always 1.5 s late", "disconnect during a retry",
                                 "connect, disconnect, connect within 100 ms",
                                 "connect, disconnect, connect while a read waits"})
            QTest::newRow(name) << QString(name);
    }
    void late_and_closed() {
        QFETCH(QString, scenario);
        if (line.port().isEmpty()) {
            QVERIFY2(slave.start(transmitter_slave(SlaveLine::own_pty)), qPrintable(slave.error()));
            QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        }
        QVERIFY(line.reset());
        // The default timeout (0.5 s): these rows are about answers later than that.
        auto w = make_window(CONFIG_DEFAULT_TIMEOUT, {{line.port(), "USB serial"}});
        auto *button = w->ui().get<QPushButton>("btn_connect");
        QVERIFY(QTest::qWaitFor(
            [&] { return button->isEnabled() && status_of(*w) == fill(FOUND(), line.port()); },
            10000));
        QVERIFY(connect_and_read(*w));
        QCOMPARE(status_of(*w), READ_OK());
        const Shown before{"Pt100", 12.3, 45.6, "--"};
        show(*w, before);
        StallMeter stalls;
        const int first = slave.requests().size();

        if (scenario == "late answer into the next read") {
            // Both attempts at the first register are answered 1.08 s late.
            QVERIFY(line.arm("delay ms=1080", 2));
            w->read_all();
            QVERIFY(QTest::qWaitFor([&] { return !seams(*w).busy; }, kEndsWithinMs));
            QCOMPARE(status_of(*w), TIMEOUT());
            COMPARE_SHOWN(shown(*w), before);
            w->read_all();
            QVERIFY(QTest::qWaitFor([&] { return !seams(*w).busy; }, 2 * kEndsWithinMs));
            QCOMPARE(status_of(*w), READ_OK());
            COMPARE_SHOWN(shown(*w), shown_for(TRANSMITTER_HOLDING));
        } else if (scenario == "late answer into the next poll") {
            QVERIFY(line.arm("delay ms=1080", 2));
            QVERIFY(poll(*w));
            QCOMPARE(seams(*w).conn_state, LinkState::checking);
            QVERIFY(QTest::qWaitFor([&] { return poll(*w); }, 2 * kEndsWithinMs));
            QCOMPARE(seams(*w).conn_state, LinkState::active);
            w->read_all();
            QVERIFY(QTest::qWaitFor([&] { return !seams(*w).busy; }, 2 * kEndsWithinMs));
            QCOMPARE(status_of(*w), READ_OK());
            COMPARE_SHOWN(shown(*w), shown_for(TRANSMITTER_HOLDING));
        } else if (scenario == "always 1.5 s late") {
            // Each poll would otherwise take the previous poll's late answer for its own.
            QVERIFY(line.arm("delay ms=1500", 1000));
            QList<LinkState> states;
            for (int i = 0; i < 3; ++i) {
                QVERIFY(QTest::qWaitFor([&] { return !seams(*w).polling; }, 2 * kEndsWithinMs));
                QVERIFY(poll(*w));
                states << seams(*w).conn_state;
            }
            QCOMPARE(states,
                     QList<LinkState>({LinkState::checking, LinkState::checking, LinkState::lost}));
            QCOMPARE(status_of(*w), LOST());
            QVERIFY(!w->link_open());
            QVERIFY(line.reset());
        } else if (scenario == "disconnect during a retry") {
            QVERIFY(line.arm("drop_answer", 2));
            w->read_all();
            // The first attempt has timed out and the retry waits for the line to clear.
            QVERIFY(slave.wait_for_requests(first + 1));
            QTest::qWait(700);
            QVERIFY(seams(*w).busy);
            w->toggle_connect();
            QCOMPARE(status_of(*w), DISCONNECTED());
            QCOMPARE(seams(*w).conn_state, LinkState::inactive);
            QCOMPARE(button->text(), text("connect"));
            // Disconnected, the temperature shown is marked as the last reading.
            const Shown disconnected = shown(*w);
            QVERIFY(disconnected.temp.startsWith(shown_for(TRANSMITTER_HOLDING).temp + " ("));
            QVERIFY(QTest::qWaitFor([&] { return workers_done(*w); }, kEndsWithinMs));
            QTest::qWait(50);
            // The closed link's outcome touches neither the status line nor the fields.
            QCOMPARE(status_of(*w), DISCONNECTED());
            QCOMPARE(status_tone(*w), Tone::success);
            COMPARE_SHOWN(shown(*w), disconnected);
            QVERIFY(!seams(*w).busy);
        } else {
            const bool waits = scenario.endsWith("while a read waits");
            w->toggle_connect();
            QVERIFY(!w->link_open());
            // The first link's read then waits for an answer that never comes.
            if (waits)
                QVERIFY(line.arm("drop_answer", 1));
            QElapsedTimer within;
            within.start();
            w->toggle_connect();
            seams(*w).poll_timer->stop();
            w->toggle_connect();
            QCOMPARE(status_of(*w), DISCONNECTED());
            w->toggle_connect();
            seams(*w).poll_timer->stop();
            // The toggles return at once: well within the first link's 0.5 s timeout, so none
            // waited for that link's read, and the last Connect came while it could still hold
            // the port.
            QVERIFY2(within.elapsed() < 400, qPrintable(QString::number(within.elapsed())));
            // Not yet open when the closed link still holds the port; but never refused.
            QVERIFY2(QTest::qWaitFor([&] { return w->link_open(); }, kEndsWithinMs),
                     qPrintable(status_of(*w) + " / " + button->text()));
            seams(*w).poll_timer->stop();
            QVERIFY(QTest::qWaitFor([&] { return status_of(*w) == READ_OK(); }, 2 * kEndsWithinMs));
            COMPARE_SHOWN(shown(*w), shown_for(TRANSMITTER_HOLDING));
            QCOMPARE(button->text(), text("disconnect"));
            QCOMPARE(seams(*w).conn_state, LinkState::checking);
        }
        // The GUI thread never waited for the line (a generous bound: it waited 1.4 s before).
        QVERIFY2(stalls.worst() < 250, qPrintable(QString::number(stalls.worst())));
        // A fault armed for a retry that never came is let go.
        QVERIFY(line.reset());
        QVERIFY(QTest::qWaitFor([&] { return workers_done(*w) && line.idle(); }, kEndsWithinMs));
    }
};

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
