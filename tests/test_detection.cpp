#include "device/search.h"
#include "link/modbus_client.h"
#include "slave_fixture.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTextStream>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray CONFIG = R"({"baudrate": 9600, "registers": {"sensor_type": 4}})";

QString status_of(MainWindow &w) {
    return w.ui().get<QLabel>("status")->text();
}
QPushButton *connect_button(MainWindow &w) {
    return w.ui().get<QPushButton>("btn_connect");
}

// Turns the event loop until `done`, for at most 20 s.
template <typename Done> bool wait_until(Done done) {
    QDeadlineTimer limit(20000);
    while (!done() && !limit.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// The window of a_port_refused_to_this_user, run by a user the port refuses: the search it
// starts with, then Connect, on `port` alone. Prints the status after each, a line each; with
// a third argument, saves the window as that PNG at the end.
int refused_child(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString port = QString::fromLocal8Bit(argv[2]);
    list_ports({{port, "USB serial"}});
    auto w = new_window();
    QPushButton *button = connect_button(*w);
    const QString detecting = catalogue_text("pt", "detecting");
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    if (!wait_until([&] {
            return button->isEnabled() && !status_of(*w).isEmpty() && status_of(*w) != detecting;
        }))
        return 2;
    out << status_of(*w) << '\n';
    button->click();
    const QString failed = fill(catalogue_text("pt", "conn_fail"), port);
    if (!wait_until([&] { return status_of(*w).startsWith(failed); }))
        return 3;
    out << status_of(*w) << '\n';
    if (argc > 3) {
        w->show();
        QCoreApplication::processEvents();
        w->grab().save(QString::fromLocal8Bit(argv[3]));
    }
    return 0;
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

    // A user outside the port's group: the system refuses every open for real (a child run as
    // nobody, a port given to dialout as a USB adapter is). The search says so, and what to do,
    // instead of "not found", and so does Connect.
    void a_port_refused_to_this_user() {
        if (geteuid() != 0)
            QSKIP("only root can run the window as another user");
        const struct group *dialout = getgrnam("dialout");
        if (!dialout)
            QSKIP("this system has no dialout group");
        const auto ports = start_slaves({9600});
        const QString port = QFileInfo(ports[0].name).canonicalFilePath();
        const QByteArray node = QFile::encodeName(port);
        QVERIFY(::chown(node.constData(), uid_t(-1), dialout->gr_gid) == 0);
        QVERIFY(::chmod(node.constData(), 0660) == 0);
        write_config(CONFIG);
        QFile::setPermissions(QString::fromStdString(CONFIG_PATH),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther);

        QProcess child;
        child.setWorkingDirectory("/");
        child.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                QCoreApplication::applicationFilePath(), "--refused-child", port});
        QVERIFY(child.waitForFinished(60000));
        const QString said = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QString("exit %1\n%2%3").arg(child.exitCode()).arg(said, err)));
        QStringList lines = said.split('\n');
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.size(), 2);

        // The search met only the refusal: no "not found", the refusal and the group to join.
        const QString join = fill_all(catalogue_text("pt", "denied_fix"), {"dialout", "dialout"});
        QCOMPARE(lines[0], fill(catalogue_text("pt", "search_denied"), port) + " " + join);
        QVERIFY(!lines[0].contains(catalogue_text("pt", "not_found")));
        QVERIFY(lines[0].contains("sudo usermod -aG dialout $USER"));
        // Connect: the port, the refusal of this user, and the same advice.
        QCOMPARE(lines[1], fill(catalogue_text("pt", "conn_fail"), port) + ": " +
                               catalogue_text("pt", "conn_denied") + ". " + join);
        // Nothing reached the transmitter.
        QCOMPARE(slaves[0]->requests().size(), 0);
    }

    // The search keeps the ports that never opened: one another link holds, beside one that
    // opened and stayed silent; then the held one alone, all the search tried.
    void the_search_keeps_the_ports_that_never_opened() {
        const auto ports = start_slaves({0, 9600});
        ModbusRTU holder(LinkSettings{ports[1].name.toStdString()});
        QVERIFY(holder.connect());
        const Json config = Json::parse(CONFIG.toStdString());
        for (const bool both : {true, false}) {
            SearchPlan plan;
            if (both)
                plan.ports.push_back(ports[0].name.toStdString());
            plan.ports.push_back(ports[1].name.toStdString());
            plan.rates = {9600, 19200};
            plan.target = 4;
            plan.probe.timeout = 0.1;
            const std::atomic<bool> stop{false};
            ProbeThreads probes;
            const SearchResult r = search_transmitter(plan, config, stop, probes);
            QVERIFY(!r.found);
            const std::vector<RefusedPort> refused{
                {ports[1].name.toStdString(), OpenOutcome::in_use}};
            QCOMPARE(r.refused, refused);
            QCOMPARE(r.only_refused, !both);
        }
        // The held port's slave heard nothing.
        QCOMPARE(slaves[1]->requests().size(), 0);
    }

    // What the search's status says of the ports that never opened, beside those that did.
    void search_failure_wording_data() {
        QTest::addColumn<QStringList>("denied");
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<bool>("only");
        QTest::addColumn<QStringList>("keys"); // the texts it is made of, in order
        QTest::newRow("nothing refused")
            << QStringList() << QStringList() << false << QStringList{"not_found"};
        QTest::newRow("only refused")
            << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"} << QStringList() << true
            << QStringList{"search_denied", "denied_fix"};
        QTest::newRow("refused beside a silent port")
            << QStringList{"/dev/ttyUSB0"} << QStringList() << false
            << QStringList{"not_found", "also_denied", "denied_fix"};
        QTest::newRow("held beside a silent port")
            << QStringList() << QStringList{"/dev/ttyUSB0"} << false
            << QStringList{"not_found", "also_held", "held_fix"};
        QTest::newRow("one refused, one held")
            << QStringList{"/dev/ttyUSB0"} << QStringList{"/dev/ttyUSB1"} << true
            << QStringList{"search_denied", "denied_fix", "also_held", "held_fix"};
    }
    void search_failure_wording() {
        QFETCH(QStringList, denied);
        QFETCH(QStringList, held);
        QFETCH(bool, only);
        QFETCH(QStringList, keys);
        SearchResult r;
        for (const QString &p : denied)
            r.refused.push_back({p.toStdString(), OpenOutcome::denied});
        for (const QString &p : held)
            r.refused.push_back({p.toStdString(), OpenOutcome::in_use});
        r.only_refused = only;
        QStringList parts;
        for (const QString &k : keys) {
            const QString t = catalogue_text("en", k);
            parts << (k.contains("denied") && !k.endsWith("fix") ? fill(t, denied.join(", "))
                      : k.contains("held") && !k.endsWith("fix") ? fill(t, held.join(", "))
                      : k == "denied_fix" ? fill_all(t, {"dialout", "dialout"})
                                          : t);
        }
        QCOMPARE(search_failed_text(r, "en"), parts.join(' '));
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

// QTEST_MAIN's, but for the child that a_port_refused_to_this_user starts as another user.
int main(int argc, char **argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--refused-child") == 0)
        return refused_child(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDetection tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_detection.moc"
