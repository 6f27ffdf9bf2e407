#include "drawn_tone.h"
#include "fault_line.h"
#include "rule_texts.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"
#include "window_fixture.h"

#include "device/session.h"
#include "link/modbus_client.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {
const QByteArray CONFIG = TRANSMITTER_CONFIG;

QString text_of(MainWindow &w, const char *key) {
    return w.ui().get<QLabel>(key)->text();
}
// The colour a label is drawn in.
Tone tone_of(MainWindow &w, const char *key) {
    return drawn_tone(w.ui().get<QLabel>(key));
}

// The four fields that show what the transmitter holds.
QStringList fields_of(MainWindow &w) {
    // The spin boxes are compared as text rather than as numbers, so the one decimal shown is part
    // of the check. The order must match SLAVE_FIELDS.
    return {w.ui().get<QComboBox>("combo_type")->currentText(),
            w.ui().get<QDoubleSpinBox>("spn_min")->text(),
            w.ui().get<QDoubleSpinBox>("spn_max")->text(), text_of(w, "lbl_temp_value")};
}

// Values the slave never holds, so that anything a late outcome writes shows.
void fill_fields(MainWindow &w) {
    // Pt100 has to be among the configured sensor types, because a combo box that is not editable
    // ignores a text it does not list.
    w.ui().get<QComboBox>("combo_type")->setCurrentText("Pt100");
    w.ui().get<QDoubleSpinBox>("spn_min")->setValue(12.3);
    w.ui().get<QDoubleSpinBox>("spn_max")->setValue(45.6);
    w.ui().get<QLabel>("lbl_temp_value")->setText("--");
}

// The darkest grey level of what `w` draws: how dark its text is.
int darkest(QWidget *w) {
    const QImage image = w->grab().toImage();
    int level = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            level = qMin(level, qGray(image.pixel(x, y)));
    return level;
}

const QStringList SLAVE_FIELDS = {"TC K", "-20.0", "1372.0", QString::fromUtf8("25.37 °C")};
} // namespace

class TestOperations : public QObject {
    Q_OBJECT
    SlaveFixture slave;

    // A window without its start-up search, which would otherwise probe the slave's port (and
    // report on the status line) once a test runs past 600 ms.
    std::unique_ptr<MainWindow> window_on_slave(const QByteArray &config = CONFIG) {
        // The port list has to be replaced before load_ports, which fills the window from it. The
        // window comes back with its port loaded but not connected, so that a test can still set
        // fields or watch the connect itself.
        auto w = make_window(config);
        seams(*w).search_start->stop();
        list_ports({{slave.port(), "test slave"}});
        w->load_ports();
        return w;
    }

    bool connected(MainWindow &w) {
        return seams(w).open_link() && QTest::qWaitFor([&] { return !seams(w).busy; }, 10000) &&
               w.link_open();
    }

  private slots:
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
    }
    void init() { QVERIFY2(slave.start(transmitter_slave()), qPrintable(slave.error())); }
    void cleanup() {
        slave.stop();
        remove_config();
    }

    void connect_then_read() {
        auto w = window_on_slave();
        // The port opens on a worker: the button offers to call it off meanwhile.
        w->toggle_connect();
        QCOMPARE(w->ui().get<QPushButton>("btn_connect")->text(),
                 catalogue_text("pt", "disconnect"));
        QCOMPARE(text_of(*w, "status"), fill(seams(*w).say("opening"), slave.port()));
        QVERIFY(!w->link_open());
        QTRY_VERIFY_WITH_TIMEOUT(w->link_open(), 10000);
        QCOMPARE(seams(*w).conn_state, LinkState::checking);
        QVERIFY(seams(*w).poll_timer->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), catalogue_text("pt", "read_done"), 10000);
        QCOMPARE(tone_of(*w, "status"), Tone::success);
        QCOMPARE(w->ui().get<QComboBox>("combo_type")->currentText(), QString("TC K"));
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_min")->value(), -20.0);
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_max")->value(), 1372.0);
        QCOMPARE(text_of(*w, "lbl_temp_value"), QString::fromUtf8("25.37 °C"));
        const auto log = slave.requests();
        QCOMPARE(log.size(), 4);
        QCOMPARE(log[3].function, 4);

        // Disconnecting: the normal colour, the inactive indicator.
        w->apply_language("en");
        w->toggle_connect();
        QVERIFY(!seams(*w).client);
        QVERIFY(!seams(*w).poll_timer->isActive());
        QCOMPARE(text_of(*w, "status"), catalogue_text("en", "disconnected"));
        QCOMPARE(tone_of(*w, "status"), Tone::success);
        QCOMPARE(seams(*w).conn_state, LinkState::inactive);
        QCOMPARE(w->ui().get<QPushButton>("btn_connect")->text(), catalogue_text("en", "connect"));
    }

    void save_writes_the_fields() {
        auto w = window_on_slave();
        QVERIFY(connected(*w));
        const int before = slave.requests().size();
        w->ui().get<QComboBox>("combo_type")->setCurrentText("Pt100");
        w->ui().get<QDoubleSpinBox>("spn_min")->setValue(-12.5);
        w->ui().get<QDoubleSpinBox>("spn_max")->setValue(100.0);
        w->save_all();
        QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "saving"));
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), catalogue_text("pt", "saved"), 10000);
        QVERIFY(w->ui().get<QLabel>("msg_bar")->isVisibleTo(w.get()));
        QCOMPARE(text_of(*w, "msg_bar"), catalogue_text("pt", "updated"));
        // The three writes, then the three registers read back.
        const auto log = slave.requests().mid(before);
        QCOMPARE(log.size(), 6);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(qMakePair(log[3 + i].function, log[3 + i].address), qMakePair(3, i));
        QCOMPARE(log[0].function, 16);
        QCOMPARE(log[0].address, 0);
        QCOMPARE(log[0].values, QList<int>({0}));
        QCOMPARE(log[1].function, 6);
        QCOMPARE(log[1].address, 1);
        QCOMPARE(log[1].values, QList<int>({65411}));
        QCOMPARE(log[2].function, 6);
        QCOMPARE(log[2].address, 2);
        QCOMPARE(log[2].values, QList<int>({1000}));

        // What the slave now holds comes back the same way.
        w->ui().get<QDoubleSpinBox>("spn_min")->setValue(0);
        w->read_all();
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), catalogue_text("pt", "read_done"), 10000);
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_min")->value(), -12.5);
        QCOMPARE(w->ui().get<QComboBox>("combo_type")->currentText(), QString("Pt100"));
    }

    void unknown_type_code() {
        slave.stop();
        SlaveOptions o = transmitter_slave();
        o.holding[0] = 7;
        QVERIFY(slave.start(o));
        auto w = window_on_slave();
        w->ui().get<QComboBox>("combo_type")->setCurrentText("TC J");
        QVERIFY(connected(*w));
        QCOMPARE(text_of(*w, "status"), QString("Valor de tipo desconhecido: 7"));
        QCOMPARE(tone_of(*w, "status"), Tone::error);
        QCOMPARE(w->ui().get<QComboBox>("combo_type")->currentText(), QString("TC J"));
        QCOMPARE(text_of(*w, "lbl_temp_value"), QString::fromUtf8("25.37 °C"));
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_max")->value(), 1372.0);
    }

    void missing_register() {
        auto w =
            window_on_slave(R"({"registers": {"sensor_type": 0, "min_value": 1, "max_value": 2}})");
        QVERIFY(connected(*w));
        QCOMPARE(text_of(*w, "status"),
                 QString("Endereco nao definido em config.json: temperature"));
        QCOMPARE(tone_of(*w, "status"), Tone::error);
        QCOMPARE(slave.requests().size(), 0);
        // A save needs no temperature register.
        w->save_all();
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), catalogue_text("pt", "saved"), 10000);
        // The three writes, then the three registers read back.
        QCOMPARE(slave.requests().size(), 6);
    }

    void a_failing_exchange_reaches_the_status_line() {
        auto w =
            window_on_slave(R"({"registers": {"sensor_type": 0, "min_value": 1, "max_value": 99,
                                     "temperature": 0}})");
        QVERIFY(connected(*w));
        const QString refused = "Modbus: excecao 2 (endereco de dados invalido)";
        QCOMPARE(text_of(*w, "status"), refused);
        QCOMPARE(tone_of(*w, "status"), Tone::error);
        QCOMPARE(text_of(*w, "lbl_temp_value"), QString("--"));
        // A save stops at the failing write; what went before stays written.
        w->save_all();
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), refused, 10000);
        const auto log = slave.requests();
        QCOMPARE(log.last().function, 6);
        QCOMPARE(log.last().address, 99);
        QVERIFY(w->ui().get<QLabel>("msg_bar")->isHidden());
        QVERIFY(!seams(*w).busy);
    }

    void task_guards() {
        auto w = window_on_slave();
        std::atomic<int> runs{0};
        const auto job = [&runs] {
            ++runs;
            return JobResult::success(QString("done"));
        };
        seams(*w).status("before");
        seams(*w).busy = true;
        seams(*w).run_task(job);
        QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "not_connected"));
        QCOMPARE(tone_of(*w, "status"), Tone::error);
        QVERIFY(!seams(*w).worker);
        seams(*w).busy = false;

        QVERIFY(connected(*w));
        QPointer<SerialWorker> last = seams(*w).worker;
        seams(*w).status("kept");
        seams(*w).busy = true;
        seams(*w).run_task(job);
        QCOMPARE(text_of(*w, "status"), QString("kept"));
        QCOMPARE(seams(*w).worker.data(), last.data());
        seams(*w).busy = false;

        // A result without a handler shows as text; a handler may start the next task at once.
        seams(*w).run_task(job, [&](const QVariant &r) {
            QCOMPARE(r.toString(), QString("done"));
            seams(*w).run_task(job);
        });
        QTRY_COMPARE_WITH_TIMEOUT(runs.load(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), QString("done"), 10000);
        QVERIFY(!seams(*w).busy);
    }

    // Answered, failed, failed, answered: the count starts again; three in a row lose the link.
    void link_watch() {
        auto w = window_on_slave();
        QVERIFY(connected(*w));
        const auto poll = [&] {
            seams(*w).poll_device();
            QVERIFY(seams(*w).polling);
            QVERIFY(QTest::qWaitFor([&] { return !seams(*w).polling; }, 10000));
        };
        poll();
        QCOMPARE(seams(*w).conn_state, LinkState::active);
        slave.set_silent(true);
        poll();
        QCOMPARE(seams(*w).conn_state, LinkState::checking);
        QCOMPARE(seams(*w).poll_failures(), 1);
        poll();
        QCOMPARE(seams(*w).conn_state, LinkState::checking);
        QCOMPARE(seams(*w).poll_failures(), 2);
        slave.set_silent(false);
        poll();
        QCOMPARE(seams(*w).conn_state, LinkState::active);
        QCOMPARE(seams(*w).poll_failures(), 0);

        slave.set_silent(true);
        for (int i = 0; i < 3; ++i)
            poll();
        QCOMPARE(seams(*w).poll_failures(), 3);
        QCOMPARE(seams(*w).conn_state, LinkState::lost);
        QVERIFY(!seams(*w).client);
        QVERIFY(!seams(*w).poll_timer->isActive());
        QCOMPARE(w->ui().get<QPushButton>("btn_connect")->text(), catalogue_text("pt", "connect"));
        QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "lost_detail"));
        QCOMPARE(tone_of(*w, "status"), Tone::error);

        // A failed reconnect leaves the lost state shown; a good one starts again from checking.
        list_ports({{"/dev/does-not-exist", ""}});
        w->load_ports();
        w->toggle_connect();
        // The system's own reason follows the catalogue's text.
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"),
                                  "Falha ao conectar na porta /dev/does-not-exist: " +
                                      QString::fromLocal8Bit(std::strerror(ENOENT)),
                                  10000);
        QCOMPARE(seams(*w).conn_state, LinkState::lost);
        QVERIFY(!seams(*w).client);
        slave.set_silent(false);
        list_ports({{slave.port(), ""}});
        w->load_ports();
        QVERIFY(connected(*w));
        QCOMPARE(seams(*w).conn_state, LinkState::checking);
        QCOMPARE(seams(*w).poll_failures(), 0);
    }

    void ticks_skipped_while_busy() {
        auto w = window_on_slave();
        QVERIFY(connected(*w));
        // The two reasons for skipping a tick are tried one at a time, so that neither can hide
        // the other: first a task under way, then an earlier poll still out.
        seams(*w).busy = true;
        seams(*w).poll_device();
        QVERIFY(!seams(*w).polling);
        seams(*w).busy = false;
        seams(*w).polling = true;
        QPointer<SerialWorker> last = seams(*w).worker;
        seams(*w).poll_device();
        QCOMPARE(seams(*w).worker.data(), last.data());
        // Both flags were raised by hand with no job behind them, so no outcome would ever lower
        // them.
        seams(*w).polling = false;
    }

    // A poll still on the line when the operator disconnects: its outcome changes nothing.
    void disconnect_during_poll() {
        auto w = window_on_slave();
        QVERIFY(connected(*w));
        slave.set_silent(true);
        seams(*w).poll_device();
        QVERIFY(seams(*w).polling);
        const QPointer<SerialWorker> job = seams(*w).worker;
        w->toggle_connect();
        QVERIFY(!seams(*w).client);
        QCOMPARE(seams(*w).conn_state, LinkState::inactive);
        QVERIFY(QTest::qWaitFor([&] { return job.isNull(); }, 10000));
        QVERIFY(!seams(*w).polling);
        QCOMPARE(seams(*w).conn_state, LinkState::inactive);
        QCOMPARE(seams(*w).poll_failures(), 0);
        QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "disconnected"));
    }

    void stale_link_tick() {
        auto w = window_on_slave();
        QVERIFY(connected(*w));
        seams(*w).client->close();
        seams(*w).poll_device();
        QVERIFY(!seams(*w).poll_timer->isActive());
        QCOMPARE(seams(*w).conn_state, LinkState::inactive);
        QCOMPARE(w->ui().get<QPushButton>("btn_connect")->text(), catalogue_text("pt", "connect"));
        QVERIFY(connected(*w));
    }

    // After a save the fields show what the registers got, rounding included, without asking
    // the transmitter again; a save that failed part-way leaves them as they were.
    void fields_after_save_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QList<int>>("written");
        QTest::addColumn<QStringList>("shown");
        const QByteArray regs = R"("registers": {"sensor_type": 0, "min_value": 1, "max_value": 2,
                                    "temperature": 0}, "sensor_types": {"Pt100": 0, "TC K": 3})";
        // Halves go to the even neighbour: 10.5 is written as 10 and 2.5 as 2. Rounding halves
        // upwards would give 11 and 3.
        QTest::newRow("scale 1, ties to even")
            << "{" + regs + R"(, "min_scale": 1, "max_scale": 1})" << 10.5 << 2.5
            << QList<int>({10, 2}) << QStringList({"10.0", "2.0"});
        // The same rule below zero: -2.5 becomes -2, sent as 65536 - 2 = 65534, while 3.5 becomes
        // 4.
        QTest::newRow("scale 1, negative tie")
            << "{" + regs + R"(, "min_scale": 1, "max_scale": 1})" << -2.5 << 3.5
            << QList<int>({65534, 4}) << QStringList({"-2.0", "4.0"});
        QTest::newRow("scale 10, exact")
            << "{" + regs + R"(, "min_scale": 10, "max_scale": 10})" << -12.5 << 100.0
            << QList<int>({65411, 1000}) << QStringList({"-12.5", "100.0"});
        // 0.2 times 3 is 0.6, which rounds to 1; the register then stands for 1/3, shown as 0.3.
        // The box thus moves from 0.2 to what the transmitter really holds.
        QTest::newRow("scale 3, a third")
            << "{" + regs + R"(, "min_scale": 3, "max_scale": 3})" << 0.2 << 1.0
            << QList<int>({1, 3}) << QStringList({"0.3", "1.0"});
        // The minimum is written as 10 before the write to register 99 is refused. The boxes keep
        // 10.5 and 2.5 even so, and not a mix of rounded and typed values.
        QTest::newRow("upper write refused")
            << QByteArray(R"({"registers": {"sensor_type": 0, "min_value": 1, "max_value": 99,
                              "temperature": 0}, "sensor_types": {"Pt100": 0},
                              "min_scale": 1, "max_scale": 1})")
            << 10.5 << 2.5 << QList<int>({10}) << QStringList({"10.5", "2.5"});
    }
    void fields_after_save() {
        QFETCH(QByteArray, config);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QList<int>, written);
        QFETCH(QStringList, shown);
        auto w = window_on_slave(config);
        QVERIFY(connected(*w));
        // With the timer stopped, no poll can add requests to the log or touch the status while
        // the save is being judged.
        seams(*w).poll_timer->stop();
        w->ui().get<QDoubleSpinBox>("spn_min")->setValue(min);
        w->ui().get<QDoubleSpinBox>("spn_max")->setValue(max);
        const int before = slave.requests().size();
        w->save_all();
        // save_all raises busy before it returns. Checking that first keeps the wait below from
        // ending at once on a save that did not start.
        QVERIFY(seams(*w).busy);
        QVERIFY(QTest::qWaitFor([&] { return !seams(*w).busy; }, 10000));
        QList<int> words;
        // Keeps the range writes alone. The type goes out with function 16 and is filtered out, as
        // is the refused write to address 99, so that row expects a single word.
        for (const SlaveRequest &r : slave.requests().mid(before))
            if (r.function == 6 && (r.address == 1 || r.address == 2))
                words << r.values;
        QCOMPARE(words, written);
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_min")->text(), shown[0]);
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_max")->text(), shown[1]);
    }

    // A link failure is worded when it is shown, in the language of that moment.
    void failure_worded_when_shown_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("language"); // chosen while the read is on its way
        QTest::addColumn<QString>("text");
        const QByteArray no_register = R"({"registers": {"sensor_type": 0, "min_value": 1,
                                           "max_value": 99, "temperature": 0}})";
        QTest::newRow("exception, pt")
            << no_register << false << 0 << "Modbus: excecao 2 (endereco de dados invalido)";
        QTest::newRow("exception, en")
            << no_register << false << 1 << "Modbus: exception 2 (illegal data address)";
        QTest::newRow("exception, es")
            << no_register << false << 2 << "Modbus: excepcion 2 (direccion de datos invalida)";
        QTest::newRow("no answer, pt") << CONFIG << true << 0
                                       << "Sem resposta do dispositivo (tempo esgotado). Confira "
                                          "o ID, a velocidade (Baud) e a ligacao.";
        QTest::newRow("no answer, en") << CONFIG << true << 1
                                       << "No response from the device (timeout). Check the "
                                          "device ID, the baud rate and the wiring.";
        QTest::newRow("no answer, es") << CONFIG << true << 2
                                       << "Sin respuesta del dispositivo (tiempo agotado). "
                                          "Verifique el ID, la velocidad (Baud) y el cableado.";
    }
    void failure_worded_when_shown() {
        QFETCH(QByteArray, config);
        QFETCH(bool, silent);
        QFETCH(int, language);
        QFETCH(QString, text);
        auto w = window_on_slave(config);
        QVERIFY(connected(*w));
        seams(*w).poll_timer->stop();
        slave.set_silent(silent);
        w->read_all();
        QVERIFY(seams(*w).busy);
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(language);
        QVERIFY(QTest::qWaitFor([&] { return !seams(*w).busy; }, 10000));
        QCOMPARE(text_of(*w, "status"), text);
        QCOMPARE(tone_of(*w, "status"), Tone::error);
    }

    // Range values the window does not accept, read from the transmitter: the boxes show them
    // as they are, marked, the status line names the first, and Save writes nothing until the
    // operator enters accepted values.
    void held_values_beyond_what_is_accepted_data() {
        QTest::addColumn<QByteArray>("scales");
        QTest::addColumn<int>("min_word");
        QTest::addColumn<int>("max_word");
        QTest::addColumn<QString>("min_shown");
        QTest::addColumn<QString>("max_shown");
        QTest::addColumn<QString>("first"); // the field the status line names
        QTest::addColumn<double>("value");  // and the value it holds
        QTest::newRow("max 3000.0 at scale 10")
            << QByteArray(R"("min_scale": 10, "max_scale": 10)") << 65336 << 30000 << "-20.0"
            << "3000.0"
            << "max" << 3000.0;
        QTest::newRow("the register's ends at scale 1")
            << QByteArray(R"("min_scale": 1, "max_scale": 1)") << 32768 << 32767 << "-32768.0"
            << "32767.0"
            << "min" << -32768.0;
    }
    void held_values_beyond_what_is_accepted() {
        QFETCH(QByteArray, scales);
        QFETCH(int, min_word);
        QFETCH(int, max_word);
        QFETCH(QString, min_shown);
        QFETCH(QString, max_shown);
        QFETCH(QString, first);
        QFETCH(double, value);
        slave.stop();
        SlaveOptions o = transmitter_slave();
        o.holding = {{0, 3}, {1, min_word}, {2, max_word}};
        QVERIFY2(slave.start(o), qPrintable(slave.error()));
        auto w = window_on_slave(R"({"registers": {"sensor_type": 0, "min_value": 1,
          "max_value": 2, "temperature": 0}, "sensor_types": {"TC K": 3}, )" +
                                 scales + "}");
        QVERIFY(connected(*w));
        seams(*w).poll_timer->stop();
        auto *min = w->ui().get<QDoubleSpinBox>("spn_min");
        auto *max = w->ui().get<QDoubleSpinBox>("spn_max");
        QCOMPARE(min->text(), min_shown);
        QCOMPARE(max->text(), max_shown);
        QCOMPARE(text_of(*w, "status"), held_refusal("pt", qPrintable(first), value));
        QCOMPARE(tone_of(*w, "status"), Tone::error);
        QCOMPARE(max->property("invalid").toBool(), max_word == 30000 || max_word == 32767);
        QCOMPARE(min->property("invalid").toBool(), min_word == 32768);

        // An untouched Save: refused before anything is sent.
        const int before = slave.requests().size();
        w->save_all();
        QVERIFY(!seams(*w).busy);
        QCOMPARE(text_of(*w, "status"), range_refusal("pt", qPrintable(first), value));
        // Accepted values, typed: the save goes out with exactly those.
        min->setValue(-20.0);
        max->setValue(1000.0);
        QVERIFY(!min->property("invalid").toBool() && !max->property("invalid").toBool());
        w->save_all();
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), catalogue_text("pt", "saved"), 10000);
        QList<QPair<int, QList<int>>> writes;
        for (const SlaveRequest &r : slave.requests().mid(before))
            if (r.function == 6 || r.function == 16)
                writes << qMakePair(r.address, r.values);
        const int scale = scales.contains("10") ? 10 : 1;
        const QList<QPair<int, QList<int>>> typed = {
            {0, {3}}, {1, {65536 - 20 * scale}}, {2, {1000 * scale}}};
        QCOMPARE(writes, typed);
    }

    // A digit typed past the accepted range stays as typed and is marked: the edge with a 0
    // after it (13720 after 1372) is never cut back to the edge, and Save writes nothing while
    // a box holds it. The ID box likewise.
    void typed_digits_are_kept_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        const QString high = QString::number(int(RANGE_HIGH)) + "0";
        const QString low = QString::number(int(RANGE_LOW)) + "0";
        const QString id = QString::number(SLAVE_HIGH) + "0";
        QTest::newRow("past the upper edge")
            << "spn_max" << high << range_refusal("pt", "max", high.toDouble());
        QTest::newRow("past the lower edge")
            << "spn_min" << low << range_refusal("pt", "min", low.toDouble());
        QTest::newRow("past the last ID") << "spn_slave" << id << id_refusal("pt", id.toInt());
    }
    void typed_digits_are_kept() {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, status);
        auto w = window_on_slave();
        QVERIFY(connected(*w));
        seams(*w).poll_timer->stop();
        auto *box = w->ui().get<QAbstractSpinBox>(key);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, typed);
        QVERIFY2(box->text().startsWith(typed), qPrintable(box->text()));
        QVERIFY(box->property("invalid").toBool());
        QCOMPARE(text_of(*w, "status"), status);
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY2(box->text().startsWith(typed), qPrintable(box->text()));
        const int before = slave.requests().size();
        if (key == "spn_slave") {
            // Connect is refused with it; the open link stays as it was.
            w->toggle_connect();
            w->toggle_connect();
            QCOMPARE(text_of(*w, "status"), status);
            QVERIFY(!w->link_open());
            return;
        }
        w->save_all();
        QVERIFY(!seams(*w).busy);
        QCOMPARE(text_of(*w, "status"), status);
        QCOMPARE(slave.requests().size(), before);
    }

    // A save is one configuration. Disconnect, closing the window, or the window going while
    // its first write is on the wire (a transmitter answering in 400 ms): the save runs to its
    // end, so the transmitter holds all three writes; the window answers at once meanwhile,
    // then disconnects or closes and says what happened.
    void save_runs_to_its_end_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Disconnect") << "disconnect";
        QTest::newRow("the window closed") << "close";
        QTest::newRow("the window destroyed") << "destroy";
    }
    void save_runs_to_its_end() {
        QFETCH(QString, how);
        FaultLine line;
        QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        // Each answer within the timeout, so that the save is slow but not failing.
        auto w = make_window(R"({"timeout": 1.0,
          "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0},
          "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3}, "min_scale": 10, "max_scale": 10})");
        seams(*w).search_start->stop();
        list_ports({{line.port(), "slow line"}});
        w->load_ports();
        w->show();
        QVERIFY(connected(*w));
        seams(*w).poll_timer->stop();
        w->ui().get<QComboBox>("combo_type")->setCurrentText("TC J");
        w->ui().get<QDoubleSpinBox>("spn_min")->setValue(-10.0);
        w->ui().get<QDoubleSpinBox>("spn_max")->setValue(500.0);
        QVERIFY(line.arm("delay ms=400", 3));
        const int before = slave.requests().size();
        w->save_all();
        QVERIFY(seams(*w).saving());
        QVERIFY(slave.wait_for_requests(before + 1, 5000));

        QElapsedTimer answered;
        answered.start();
        if (how == "disconnect") {
            w->toggle_connect();
            QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "save_finishing"));
            QVERIFY(!w->ui().get<QPushButton>("btn_connect")->isEnabled());
        } else if (how == "close") {
            QVERIFY(!w->close());
            QVERIFY(w->isVisible());
            QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "save_finishing_close"));
        } else {
            w.reset();
        }
        // At once: waiting for the save would take its three answers, 400 ms each, and the
        // bound leaves a loaded machine most of that.
        if (w)
            QVERIFY2(answered.elapsed() < 400, qPrintable(QString::number(answered.elapsed())));

        // The three writes, whole: the sensor type, then the range.
        QVERIFY(slave.wait_for_requests(before + 3, 10000));
        QList<QPair<int, QList<int>>> writes;
        for (const SlaveRequest &r : slave.requests().mid(before))
            if (r.function == 6 || r.function == 16)
                writes << qMakePair(r.address, r.values);
        const QList<QPair<int, QList<int>>> all_three = {{0, {2}}, {1, {65436}}, {2, {5000}}};
        QCOMPARE(writes, all_three);
        if (how == "disconnect") {
            QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), catalogue_text("pt", "disconnected"),
                                      10000);
            QVERIFY(!w->link_open());
            QCOMPARE(text_of(*w, "msg_bar"), catalogue_text("pt", "updated"));
            QVERIFY(w->ui().get<QLabel>("msg_bar")->isVisible());
            QVERIFY(w->ui().get<QPushButton>("btn_connect")->isEnabled());
            QCOMPARE(w->ui().get<QPushButton>("btn_connect")->text(),
                     catalogue_text("pt", "connect"));
        } else if (how == "close") {
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 10000);
            QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "saved"));
        }
    }

    // Disconnect while a job is on the line: the window does not wait for the job, and its
    // outcome, whenever it comes, belongs to a link that is gone. Connect again at once, on the
    // same port: the new link reads as soon as the old one has let the port go.
    void closed_under_a_job_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("silent");    // the slave leaves the job's request unanswered
        QTest::addColumn<bool>("reconnect"); // Connect again right after Disconnect
        QTest::addColumn<bool>("call_off");  // and Disconnect again while the port is still held
        QTest::newRow("read, silent, disconnect") << "read" << true << false << false;
        QTest::newRow("poll, silent, disconnect") << "poll" << true << false << false;
        QTest::newRow("read, silent, reconnect") << "read" << true << true << false;
        QTest::newRow("read, answering, reconnect") << "read" << false << true << false;
        QTest::newRow("read, silent, reconnect, call off") << "read" << true << true << true;
    }
    void closed_under_a_job() {
        QFETCH(QString, op);
        QFETCH(bool, silent);
        QFETCH(bool, reconnect);
        QFETCH(bool, call_off);
        // A long timeout: waiting for the exchange would hold the window a second or more.
        auto w = window_on_slave(R"({"timeout": 1.0,
          "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0},
          "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3}, "min_scale": 10, "max_scale": 10})");
        QVERIFY(connected(*w));
        seams(*w).poll_timer->stop();
        fill_fields(*w);
        const QStringList filled = fields_of(*w);
        slave.set_silent(silent);
        const int before = slave.requests().size();
        if (op == "read")
            w->read_all();
        else
            seams(*w).poll_device();
        const QPointer<SerialWorker> job = seams(*w).worker;
        QVERIFY(job);
        if (silent)
            QVERIFY(slave.wait_for_requests(before + 1, 5000));

        QElapsedTimer held;
        held.start();
        w->toggle_connect();
        // The temperature shown is now marked as the last reading, which it is.
        QStringList filled_then = filled;
        filled_then[3] = text_of(*w, "lbl_temp_value");
        QVERIFY(filled_then[3].startsWith(SLAVE_FIELDS[3] + " ("));
        auto *button = w->ui().get<QPushButton>("btn_connect");
        if (reconnect) {
            slave.set_silent(false);
            w->toggle_connect();
            if (silent) {
                // The old link still waits for its answer on the port: the open waits too, and
                // the button offers to call it off, in any language.
                QVERIFY(!w->link_open());
                QCOMPARE(button->text(), catalogue_text("pt", "disconnect"));
                w->apply_language("en");
                QCOMPARE(button->text(), catalogue_text("en", "disconnect"));
                w->apply_language("pt");
            }
            if (call_off)
                w->toggle_connect();
        }
        // Half the job's 1 s timeout: the window did not wait for its exchange.
        QVERIFY2(held.elapsed() < 500, qPrintable(QString::number(held.elapsed()) + " ms"));
        if (!reconnect || call_off) {
            QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "disconnected"));
            // The job ends on its own time, and its outcome has been delivered by then.
            QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 10000);
            QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "disconnected"));
            QCOMPARE(tone_of(*w, "status"), Tone::success);
            QCOMPARE(seams(*w).conn_state, LinkState::inactive);
            QCOMPARE(button->text(), catalogue_text("pt", "connect"));
            QCOMPARE(fields_of(*w), filled_then);
            QVERIFY(w->ui().get<QLabel>("msg_bar")->isHidden());
            QVERIFY(!seams(*w).client && !seams(*w).busy && !seams(*w).polling);
            QCOMPARE(seams(*w).poll_failures(), 0);
            // Nothing opens later either, and the port is free.
            QTest::qWait(300);
            QVERIFY(!w->link_open());
            ModbusRTU other(LinkSettings{slave.port().toStdString()});
            QVERIFY(other.connect());
            return;
        }
        QCOMPARE(button->text(), catalogue_text("pt", "disconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), catalogue_text("pt", "read_done"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 10000);
        QCOMPARE(text_of(*w, "status"), catalogue_text("pt", "read_done"));
        QCOMPARE(fields_of(*w), SLAVE_FIELDS);
        QVERIFY(w->link_open());
        QCOMPARE(seams(*w).conn_state, LinkState::checking);
        QVERIFY(w->ui().get<QLabel>("msg_bar")->isHidden());
        // The new link's own read: the log ends on its four requests.
        const auto log = slave.requests().mid(before);
        QVERIFY(log.size() >= 4);
        const QList<QPair<int, int>> expected = {{3, 0}, {3, 1}, {3, 2}, {4, 0}};
        QList<QPair<int, int>> last;
        for (const SlaveRequest &r : log.mid(log.size() - 4))
            last << qMakePair(r.function, r.address);
        QCOMPARE(last, expected);
    }

    // A port that another program holds is not "not found": the status line says so.
    void port_held_by_another_program() {
        auto w = window_on_slave();
        ModbusRTU other(LinkSettings{slave.port().toStdString()});
        QVERIFY(other.connect());
        w->toggle_connect();
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"),
                                  "Falha ao conectar na porta " + slave.port() +
                                      ": a porta esta em uso por outro programa",
                                  10000);
        QVERIFY(!seams(*w).client);
        QCOMPARE(tone_of(*w, "status"), Tone::error);
        QCOMPARE(w->ui().get<QPushButton>("btn_connect")->text(), catalogue_text("pt", "connect"));
        other.close();
        QVERIFY(connected(*w));
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        const QByteArray regs =
            R"("registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0})";
        QTest::newRow("scale 0 on read")
            << "{" + regs + R"(, "min_scale": 0})"
            << "read"
            << "Valor invalido em config.json: min_scale: 0 is not a usable scale";
        QTest::newRow("scale abc on save")
            << "{" + regs + R"(, "max_scale": "abc"})"
            << "save"
            << "Valor invalido em config.json: max_scale: \"abc\" is not a number";
        QTest::newRow("range beyond the register")
            << "{" + regs + R"(, "max_scale": 100})"
            << "save max 1372"
            << "Valor fora da faixa do registrador: Upper Bound = 1372.0";
        QTest::newRow("register address beyond a word")
            << QByteArray(R"({"registers": {"sensor_type": 70000, "min_value": 1, "max_value": 2,
                                           "temperature": 0}})")
            << "read"
            << "Valor invalido em config.json: sensor_type: 70000 is not a register address (0 "
               "to 65535)";
        QTest::newRow("type code beyond a word")
            << "{" + regs + R"(, "sensor_types": {"X": 70000}})"
            << "save"
            << "Codigo de tipo invalido (0 a 65535): 70000";
        QTest::newRow("type code not whole")
            << "{" + regs + R"(, "sensor_types": {"X": "7.5"}})"
            << "save"
            << "Valor invalido em config.json: X: \"7.5\" is not a whole number";
        QTest::newRow("stop bits not a number")
            << "{" + regs + R"(, "stopbits": "abc"})"
            << "connect"
            << "Valor invalido em config.json: stopbits: \"abc\" is not a whole number";
        QTest::newRow("parity refused")
            << "{" + regs + R"(, "parity": "X"})"
            << "connect"
            << "Valor invalido em config.json: parity: \"X\" nao e N, E ou O";
        QTest::newRow("timeout not positive") << "{" + regs + R"(, "timeout": -1})"
                                              << "connect"
                                              << "Valor invalido em config.json: timeout: nao e um "
                                                 "numero de segundos de 0.000001 a 3600";
    }
    void refusals() {
        QFETCH(QByteArray, config);
        QFETCH(QString, action);
        QFETCH(QString, message);
        auto w = window_on_slave(config);
        if (action == "connect") {
            w->toggle_connect();
            QVERIFY(!seams(*w).client);
        } else {
            // Connect on a clean link first, then try the refused operation.
            QVERIFY(connected(*w));
            const int before = slave.requests().size();
            if (action.endsWith("1372"))
                w->ui().get<QDoubleSpinBox>("spn_max")->setValue(1372.0);
            if (action == "read")
                w->read_all();
            else
                w->save_all();
            QCOMPARE(slave.requests().size(), before);
        }
        QCOMPARE(text_of(*w, "status"), message);
        QCOMPARE(tone_of(*w, "status"), Tone::error);
        QVERIFY(!seams(*w).busy);
    }

    // A transmitter that acknowledges a write but keeps another value: the save is read back,
    // and the window says what the transmitter holds, in the operator's words and units, and
    // shows it. With KORVEL_SCREENSHOTS set, the window is saved there.
    void save_read_back_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("pt") << "pt";
        QTest::newRow("en") << "en";
        QTest::newRow("es") << "es";
    }
    void save_read_back() {
        QFETCH(QString, lang);
        slave.stop();
        SlaveOptions o = transmitter_slave();
        o.clamp = {{2, 10000}}; // the upper range stops at 1000.0
        QVERIFY2(slave.start(o), qPrintable(slave.error()));
        auto w = window_on_slave();
        w->show();
        QVERIFY(connected(*w));
        seams(*w).poll_timer->stop();
        const QStringList codes = {"pt", "en", "es"}; // the chooser's order
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(codes.indexOf(lang));
        w->ui().get<QComboBox>("combo_type")->setCurrentText("TC J");
        w->ui().get<QDoubleSpinBox>("spn_min")->setValue(-20.0);
        w->ui().get<QDoubleSpinBox>("spn_max")->setValue(1372.0);
        w->save_all();
        QTRY_VERIFY_WITH_TIMEOUT(!seams(*w).saving(), 10000);
        const QString said = fill_all(catalogue_text(lang, "save_mismatch"),
                                      {field_name("max", lang), "1000.0", "1372.0"});
        QCOMPARE(text_of(*w, "status"), said);
        QCOMPARE(tone_of(*w, "status"), Tone::error);
        QCOMPARE(text_of(*w, "msg_bar").remove(QChar(0x200B)), said);
        QCOMPARE(tone_of(*w, "msg_bar"), Tone::error);
        // The boxes hold what the transmitter holds, not what was typed.
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_max")->value(), 1000.0);
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_min")->value(), -20.0);
        QCOMPARE(w->ui().get<QComboBox>("combo_type")->currentText(), QString("TC J"));
        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!shots.isEmpty())
            QVERIFY(w->grab().save(shots + "/save-mismatch-" + lang + ".png"));

        // Within the limit, the same save is verified and said so.
        w->ui().get<QDoubleSpinBox>("spn_max")->setValue(900.0);
        w->save_all();
        QTRY_VERIFY_WITH_TIMEOUT(!seams(*w).saving(), 10000);
        QCOMPARE(text_of(*w, "status"), catalogue_text(lang, "saved"));
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_max")->value(), 900.0);
        // Both the line and the bar follow a change of language.
        const QString other = codes[(codes.indexOf(lang) + 1) % 3];
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(codes.indexOf(other));
        QCOMPARE(text_of(*w, "status"), catalogue_text(other, "saved"));
        QCOMPARE(text_of(*w, "msg_bar"), catalogue_text(other, "updated"));
    }

    // The link is lost while a save runs: its check was already failing when Save was pressed.
    // Whatever the line does then, the save ends and says how, and the window can be closed
    // and connected again.
    void link_lost_during_a_save_data() {
        QTest::addColumn<int>("answered"); // save exchanges answered after the loss; -1: all
        QTest::addColumn<QString>("ends"); // "saved" or "cut"
        // What reached the transmitter: the first failure ends the save (a read is tried
        // twice).
        QTest::addColumn<QList<int>>("sent");
        QTest::newRow("silent from the first write") << 0 << "cut" << QList<int>{16};
        QTest::newRow("silent after the first write") << 1 << "cut" << QList<int>{16, 6};
        QTest::newRow("silent after the writes, in the read-back")
            << 3 << "cut" << QList<int>{16, 6, 6, 3, 3};
        QTest::newRow("answering after the loss") << -1 << "saved" << QList<int>{16, 6, 6, 3, 3, 3};
    }
    void link_lost_during_a_save() {
        QFETCH(int, answered);
        QFETCH(QString, ends);
        QFETCH(QList<int>, sent);
        FaultLine line;
        QVERIFY2(line.start(slave.port()), qPrintable(line.error()));
        auto w = make_window(CONFIG);
        seams(*w).search_start->stop();
        list_ports({{line.port(), "faulty line"}});
        w->load_ports();
        w->show();
        QVERIFY(connected(*w));
        seams(*w).poll_timer->stop();
        // Two checks have failed; the third is on the line when Save is pressed, and fails
        // (the transmitter answers it with an exception, a little later). The save's own
        // exchanges then go as the row says.
        seams(*w).watch.checked(false);
        seams(*w).watch.checked(false);
        QVERIFY(line.arm("exception ms=150"));
        if (answered >= 0)
            QVERIFY(line.then("drop_answer", 20, answered));
        const int polled = slave.requests().size();
        seams(*w).poll_device();
        QVERIFY(seams(*w).polling);
        QVERIFY(slave.wait_for_requests(polled + 1, 5000));
        w->ui().get<QComboBox>("combo_type")->setCurrentText("TC J");
        w->save_all();
        QVERIFY(seams(*w).saving());
        QTRY_COMPARE_WITH_TIMEOUT(seams(*w).conn_state, LinkState::lost, 10000);
        const int before = polled + 1;
        QTRY_VERIFY_WITH_TIMEOUT(!seams(*w).saving(), 30000);
        auto *button = w->ui().get<QPushButton>("btn_connect");
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), catalogue_text("pt", "connect"));
        QCOMPARE(seams(*w).conn_state, LinkState::lost);
        const QString status = text_of(*w, "status");
        if (ends == "saved") {
            QCOMPARE(status, catalogue_text("pt", "saved"));
        } else {
            const QString head = seams(*w).say("save_cut");
            QVERIFY2(status.startsWith(head.left(head.indexOf("{}"))), qPrintable(status));
            QCOMPARE(tone_of(*w, "status"), Tone::error);
            QVERIFY(w->ui().get<QLabel>("msg_bar")->isVisible());
        }
        // The save's exchanges came in order, and none after the save ended.
        QList<int> functions;
        for (const SlaveRequest &r : slave.requests().mid(before))
            functions << r.function;
        QCOMPARE(functions, sent);
        QVERIFY(line.reset());
        // Connect again, on the same port, then close: nothing is held.
        QVERIFY(connected(*w));
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), catalogue_text("pt", "read_done"), 10000);
        QVERIFY(w->close());
    }

    // Once the link is gone, the temperature shown is the last one read, and says so (with its
    // time, in the window's language); a new link's read shows it as current again.
    void temperature_after_the_link_data() {
        QTest::addColumn<bool>("lost"); // lost to the watch, or Disconnect
        QTest::newRow("Disconnect") << false;
        QTest::newRow("lost") << true;
    }
    void temperature_after_the_link() {
        QFETCH(bool, lost);
        const ProgramLook look;
        QVERIFY(look.ok());
        auto w = window_on_slave();
        w->show();
        QVERIFY(connected(*w));
        seams(*w).poll_timer->stop();
        auto *label = w->ui().get<QLabel>("lbl_temp_value");
        QCOMPARE(label->text(), SLAVE_FIELDS[3]);
        QVERIFY(!label->property("stale").toBool());
        QVERIFY2(darkest(label) < 0x50, qPrintable(QString::number(darkest(label))));
        const QString read_at = QTime::currentTime().toString("HH:mm:ss");
        if (lost) {
            slave.set_silent(true);
            for (int i = 0; i < 3; ++i) {
                seams(*w).poll_device();
                QTRY_VERIFY_WITH_TIMEOUT(!seams(*w).polling, 10000);
            }
            QCOMPARE(seams(*w).conn_state, LinkState::lost);
            slave.set_silent(false);
        } else {
            w->toggle_connect();
        }
        QVERIFY(label->property("stale").toBool());
        const QStringList langs = {"pt", "en", "es"}; // in the chooser's order
        for (const QString lang : {"en", "es", "pt"}) {
            w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(langs.indexOf(lang));
            QCOMPARE(seams(*w).lang, lang);
            QCoreApplication::sendPostedEvents(); // the new texts laid out
            const QString text = label->text();
            const QString head = catalogue_text(lang, "temp_last");
            QCOMPARE(text.left(text.lastIndexOf(", ") + 2),
                     fill(head.left(head.lastIndexOf(", ") + 2), SLAVE_FIELDS[3]));
            // The time of the reading, to the second (it may have ticked since).
            const QTime at = QTime::fromString(text.mid(text.lastIndexOf(", ") + 2, 8), "HH:mm:ss");
            QVERIFY2(at.isValid() && qAbs(at.secsTo(QTime::fromString(read_at, "HH:mm:ss"))) <= 2,
                     qPrintable(text));
            // Greyed, and whole on the window.
            QVERIFY2(darkest(label) > 0x60, qPrintable(QString::number(darkest(label))));
            QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width(),
                     qPrintable(text));
            const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
            if (!shots.isEmpty() && !lost)
                QVERIFY(w->grab().save(shots + "/last-reading-" + lang + ".png"));
        }
        QVERIFY(connected(*w));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), SLAVE_FIELDS[3], 10000);
        QVERIFY(!label->property("stale").toBool());
    }

    void connect_without_port() {
        auto w = make_window(CONFIG);
        QString text;
        QTimer::singleShot(0, [&] {
            if (QWidget *box = QApplication::activeModalWidget()) {
                text = box->findChild<QLabel *>("qt_msgbox_label")->text();
                box->close();
            }
        });
        w->toggle_connect();
        QCOMPARE(text, catalogue_text("pt", "need_port"));
        QVERIFY(!seams(*w).client);
        QCOMPARE(text_of(*w, "status"), QString());
        QCOMPARE(seams(*w).conn_state, LinkState::inactive);
    }
};

// Creates the application object that widgets need and runs the tests. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestOperations)
#include "test_operations.moc"
