#include "slave_fixture.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
const QByteArray CONFIG = R"({"baudrate": 9600, "registers": {"sensor_type": 4}})";

QString status_of(MainWindow &w) {
    return w.ui().get<QLabel>("status")->text();
}
QPushButton *connect_button(MainWindow &w) {
    return w.ui().get<QPushButton>("btn_connect");
}
} // namespace

class TestDetection : public QObject {
    Q_OBJECT
    std::vector<std::unique_ptr<SlaveFixture>> slaves;

    // Slaves on pseudo-terminals of their own, each answering only at `baud` (0: never).
    QVector<PortInfo> start_slaves(const std::vector<int> &bauds) {
        QVector<PortInfo> ports;
        for (const int baud : bauds) {
            auto s = std::make_unique<SlaveFixture>();
            SlaveOptions o;
            o.own_pty = true;
            o.only_baud = baud;
            o.silent = baud == 0;
            o.holding = {{4, 1}};
            if (!s->start(o))
                qFatal("%s", qPrintable(s->error()));
            ports.push_back({s->port(), "USB serial"});
            slaves.push_back(std::move(s));
        }
        return ports;
    }

  private slots:
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
    }
    void cleanup() {
        slaves.clear();
        remove_config();
    }

    // Every port at the chosen rate, then at each other rate: 19200 on the second of three ports
    // answers at the fifth rate. The ports of one rate are probed at once, so the third is
    // asked at 19200 too: 5 x 3 = 15 probes.
    void finds_the_rate_and_port() {
        const auto ports = start_slaves({0, 19200, 0});
        auto w = make_window(CONFIG, ports);
        QVERIFY(connect_button(*w)->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(status_of(*w), QString("Procurando o transmissor..."), 5000);
        QVERIFY(!connect_button(*w)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(connect_button(*w)->isEnabled(), 14000);
        QCOMPARE(status_of(*w), "Transmissor encontrado na porta " + ports[1].name);
        QCOMPARE(w->ui().get<QComboBox>("com_port")->currentText(), ports[1].name);
        QCOMPARE(w->ui().get<QComboBox>("com_baud")->currentText(), QString("19200"));

        // The order on the wire: each slave logs the rate it was asked at.
        const QList<int> rates = {9600, 1200, 2400, 4800, 19200};
        int probes = 0;
        for (int i = 0; i < 3; ++i) {
            // The third port's probe at 19200 may still be on its way when the search has its
            // winner.
            QVERIFY(slaves[size_t(i)]->wait_for_requests(rates.size()));
            const auto log = slaves[size_t(i)]->requests();
            QList<int> seen;
            for (const auto &r : log) {
                seen << r.baud;
                QCOMPARE(r.function, 3);
                QCOMPARE(r.address, 4);
                QCOMPARE(r.count, 1);
            }
            QCOMPARE(seen, rates);
            probes += log.size();
        }
        QCOMPARE(probes, 15);
        QVERIFY(slaves[1]->requests().last().answered);
    }

    void bluetooth_ports_are_skipped() {
        const auto found = start_slaves({9600, 9600});
        QVector<PortInfo> ports = {{found[0].name, "Standard Serial over Bluetooth link"},
                                   {found[1].name, "BTHENUM device"}};
        auto w = make_window(CONFIG, ports);
        QTRY_VERIFY_WITH_TIMEOUT(!status_of(*w).isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            status_of(*w), QString("Transmissor nao encontrado. Selecione a porta manualmente."),
            5000);
        QVERIFY(connect_button(*w)->isEnabled());
        QCOMPARE(w->ui().get<QLabel>("status")->styleSheet(), QString("color:#c00;"));
        for (const auto &s : slaves)
            QCOMPARE(s->requests().size(), 0);
    }

    // A framing value that cannot be used ends the whole search with its text.
    void unusable_framing() {
        const auto ports = start_slaves({9600});
        auto w = make_window(R"({"stopbits": "abc"})", ports);
        QTRY_COMPARE_WITH_TIMEOUT(status_of(*w), QString("stopbits: \"abc\" is not a whole number"),
                                  5000);
        QCOMPARE(w->ui().get<QLabel>("status")->styleSheet(), QString("color:#c00;"));
        QVERIFY(connect_button(*w)->isEnabled());
        QCOMPARE(slaves[0]->requests().size(), 0);
    }

    void no_ports() {
        auto w = make_window(CONFIG);
        QTest::qWait(900);
        QVERIFY(connect_button(*w)->isEnabled());
        QCOMPARE(status_of(*w), QString());
        QVERIFY(!seams(*w).worker);
    }

    // The watchdog gives the button back while the search goes on, and says nothing once it ended.
    void watchdog() {
        const auto ports = start_slaves({0, 0});
        auto w = make_window(CONFIG, ports);
        QTRY_VERIFY_WITH_TIMEOUT(!connect_button(*w)->isEnabled(), 5000);
        seams(*w).detect_watchdog();
        QVERIFY(connect_button(*w)->isEnabled());
        QCOMPARE(status_of(*w),
                 QString("Transmissor nao encontrado. Selecione a porta manualmente."));
        QCOMPARE(w->ui().get<QLabel>("status")->styleSheet(), QString("color:#c00;"));
        // 16 silent probes; then the search's own outcome follows.
        seams(*w).status("");
        QTRY_COMPARE_WITH_TIMEOUT(
            status_of(*w), QString("Transmissor nao encontrado. Selecione a porta manualmente."),
            20000);
        seams(*w).status("after");
        seams(*w).detect_watchdog();
        QCOMPARE(status_of(*w), QString("after"));
    }

    // Closing during a search waits for it, and it stops at its next probe.
    void closing_during_a_search() {
        const auto ports = start_slaves({0, 0, 0});
        auto w = make_window(CONFIG, ports);
        QTRY_VERIFY_WITH_TIMEOUT(!connect_button(*w)->isEnabled(), 5000);
        QElapsedTimer t;
        t.start();
        w.reset();
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        int probes = 0;
        for (const auto &s : slaves)
            probes += s->requests().size();
        QVERIFY(probes < 24);
    }
};

QTEST_MAIN(TestDetection)
#include "test_detection.moc"
