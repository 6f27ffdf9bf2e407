// The window reaching transmitters through gateways: the chooser's "Network..." entry and its
// dialog, the gateways remembered in the user's settings, the baud chooser, Connect, read, save
// and Disconnect through a real gateway (tcp_slave.py, pymodbus's own server), and the
// start-up search asking the remembered gateways beside the serial ports.

#include "window_fixture.h"

#include "app/branding.h"
#include "device/connection.h"
#include "device/search.h"
#include "link/endpoint.h"
#include "slave_fixture.h"
#include "tcp_slave_fixture.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/network_dialog.h"
#include "window/user_settings.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// The transmitter at device address 1 (behind the gateway: units 1 and 7).
const QByteArray CONFIG = TRANSMITTER_CONFIG;

QComboBox *ports_of(MainWindow &w) {
    return w.ui().get<QComboBox>("com_port");
}
QString status_of(MainWindow &w) {
    return w.ui().get<QLabel>("status")->text();
}
QStringList items_of(const QComboBox *c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// The operator picks entry `index` of the chooser, as QComboBox tells a pick from its popup.
void pick(QComboBox *c, int index) {
    c->setCurrentIndex(index);
    emit c->activated(index);
}

// Picks "Network..." and gives back the dialog it opened.
NetworkDialog *open_dialog(MainWindow &w) {
    QComboBox *c = ports_of(w);
    pick(c, c->count() - 1);
    // One closed before may still wait for its deletion.
    for (NetworkDialog *d : w.findChildren<NetworkDialog *>())
        if (d->isVisible())
            return d;
    return nullptr;
}

// Types into a field as the operator does: what was there goes first.
void type_into(QLineEdit *field, const QString &text) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

void fill_dialog(NetworkDialog &d, Reach reach, const QString &host, const QString &port) {
    auto *kind = d.ui().get<QComboBox>("net_kind");
    kind->setCurrentIndex(kind->findData(int(reach)));
    type_into(d.ui().get<QLineEdit>("net_host"), host);
    type_into(d.ui().get<QLineEdit>("net_port"), port);
}

QPushButton *ok_of(NetworkDialog &d) {
    return d.ui().get<QPushButton>("net_ok");
}

// A TCP listener on 127.0.0.1 whose one place in its backlog is taken: a connection to it
// now waits for an accept that never comes, as one to a gateway that does not answer.
class HangingListener {
  public:
    HangingListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr *>(&a), len) != 0)
            port_ = 0;
    }
    ~HangingListener() {
        for (const int fd : {filler_, listener_})
            if (fd >= 0)
                ::close(fd);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

} // namespace

class TestWindowNetwork : public QObject {
    Q_OBJECT
    // The user's settings of these tests: a folder of their own, never the account's.
    QTemporaryDir settings_dir;

    QString settings_file() const {
        return QSettings(QSettings::IniFormat, QSettings::UserScope,
                         QString::fromUtf8(COMPANY_NAME), QStringLiteral(APP_NAME))
            .fileName();
    }

    // A window whose search is held back: the tests that start one say so.
    std::unique_ptr<MainWindow> quiet_window(const QVector<PortInfo> &ports = {}) {
        auto w = make_window(CONFIG, ports);
        seams(*w).search_start->stop();
        return w;
    }

    // Chooses `port` in the chooser, connects, and waits for the first read's end.
    bool connect_and_read(MainWindow &w, const QString &port) {
        QComboBox *c = ports_of(w);
        c->setCurrentIndex(c->findText(port));
        if (c->currentText() != port || !seams(w).open_link())
            return false;
        const QString done = catalogue_text("pt", "read_done");
        QDeadlineTimer limit(10000);
        while (status_of(w) != done && !limit.hasExpired())
            QTest::qWait(20);
        return status_of(w) == done;
    }

    void save_shot(QWidget *widget, const QString &name) {
        const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
        QDir().mkpath(dir);
        QVERIFY(widget->grab().save(dir + "/" + name + ".png"));
    }

  private slots:
    void initTestCase() {
        QVERIFY(settings_dir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
        QVERIFY(settings_file().startsWith(settings_dir.path()));
        for (const QString &missing : {TcpSlaveFixture::missing(), SlaveFixture::missing()})
            if (!missing.isEmpty())
                QFAIL(qPrintable(missing));
    }
    void cleanup() {
        remember_gateways({});
        remove_config();
    }

    // What the dialog takes is what link/endpoint.h takes, in its one name; what it does not
    // take is said for the part at fault, and OK is not offered.
    void dialog_validation_data() {
        QTest::addColumn<int>("reach");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("gateway"); // empty: refused
        QTest::addColumn<QString>("problem"); // the catalogue's key, empty for none
        const int tcp = int(Reach::modbus_tcp), rtu = int(Reach::rtu_over_tcp);
        QTest::newRow("Modbus TCP at 502") << tcp << "192.168.0.10"
                                           << "502"
                                           << "tcp://192.168.0.10:502" << QString();
        QTest::newRow("Modbus TCP, port left out") << tcp << "plc-7"
                                                   << ""
                                                   << "tcp://plc-7:502" << QString();
        QTest::newRow("host lower-cased, blanks dropped")
            << tcp << " GW.Plant.Local "
            << "1502"
            << "tcp://gw.plant.local:1502" << QString();
        QTest::newRow("IPv6 typed bare") << tcp << "fe80::1"
                                         << "502"
                                         << "tcp://[fe80::1]:502" << QString();
        QTest::newRow("RTU over TCP") << rtu << "10.0.0.7"
                                      << "4001"
                                      << "rtu+tcp://10.0.0.7:4001" << QString();
        QTest::newRow("RTU over TCP without its port") << rtu << "10.0.0.7"
                                                       << "" << QString() << "net_need_port";
        QTest::newRow("port 0") << tcp << "10.0.0.7"
                                << "0" << QString() << "net_bad_port";
        QTest::newRow("port 65536") << tcp << "10.0.0.7"
                                    << "65536" << QString() << "net_bad_port";
        QTest::newRow("port with a letter") << rtu << "10.0.0.7"
                                            << "40a1" << QString() << "net_bad_port";
        QTest::newRow("host with a blank inside") << tcp << "gate way"
                                                  << "502" << QString() << "net_bad_host";
        QTest::newRow("host as a path") << tcp << "gw/modbus"
                                        << "502" << QString() << "net_bad_host";
        QTest::newRow("host as an option") << rtu << "-x"
                                           << "4001" << QString() << "net_bad_host";
        // Nothing typed yet: nothing to say, nothing to accept.
        QTest::newRow("no host") << tcp << ""
                                 << "502" << QString() << QString();
    }
    void dialog_validation() {
        QFETCH(int, reach);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, gateway);
        QFETCH(QString, problem);
        for (const Language &l : LANGUAGES) {
            NetworkDialog d(l.code, QString(), nullptr);
            fill_dialog(d, Reach(reach), host, port);
            QCOMPARE(d.gateway(), gateway);
            QCOMPARE(ok_of(d)->isEnabled(), !gateway.isEmpty());
            const QString said = problem.isEmpty() ? QString()
                                 : problem == "net_need_port"
                                     ? catalogue_text(l.code, problem)
                                     : fill(catalogue_text(l.code, problem),
                                            problem == "net_bad_host" ? host.trimmed() : port);
            QCOMPARE(d.ui().get<QLabel>("net_problem")->text(), said);
        }
    }

    // Modbus TCP starts at its port, 502; RTU over TCP has none to start from, and a 502 the
    // operator typed is kept.
    void dialog_port_follows_the_kind() {
        NetworkDialog d("en", QString(), nullptr);
        auto *kind = d.ui().get<QComboBox>("net_kind");
        auto *port = d.ui().get<QLineEdit>("net_port");
        QCOMPARE(kind->currentData().toInt(), int(Reach::modbus_tcp));
        QCOMPARE(port->text(), QString::number(MODBUS_TCP_PORT));
        kind->setCurrentIndex(kind->findData(int(Reach::rtu_over_tcp)));
        QCOMPARE(port->text(), QString());
        QCOMPARE(port->placeholderText(), catalogue_text("en", "net_port_required"));
        kind->setCurrentIndex(kind->findData(int(Reach::modbus_tcp)));
        QCOMPARE(port->text(), QString::number(MODBUS_TCP_PORT));
        type_into(port, "502");
        kind->setCurrentIndex(kind->findData(int(Reach::rtu_over_tcp)));
        QCOMPARE(port->text(), QString("502"));
        QVERIFY(d.ui()["net_remove"]->isHidden());
    }

    // Choosing "Network..." and cancelling leaves the chooser on the port it was on, and adds
    // nothing anywhere.
    void cancel_returns_to_the_port() {
        auto w = quiet_window({{"/dev/ttyA", ""}, {"/dev/ttyB", ""}});
        QComboBox *c = ports_of(*w);
        QCOMPARE(items_of(c),
                 QStringList({"/dev/ttyA", "/dev/ttyB", catalogue_text("pt", "net_entry")}));
        c->setCurrentIndex(1);
        NetworkDialog *d = open_dialog(*w);
        QVERIFY(d);
        QVERIFY(d->isVisible());
        // While the dialog is up the chooser shows the port, not the entry.
        QCOMPARE(c->currentText(), QString("/dev/ttyB"));
        fill_dialog(*d, Reach::modbus_tcp, "10.1.1.1", "502");
        d->reject();
        QCoreApplication::processEvents();
        QCOMPARE(c->currentText(), QString("/dev/ttyB"));
        QCOMPARE(c->count(), 3);
        QCOMPARE(remembered_gateways(), QStringList());
        QVERIFY(w->ui().get<QComboBox>("com_baud")->isEnabled());
    }

    // A gateway added is chosen, listed after the serial ports, kept in the user's settings
    // (not in config.json), through a refresh and into a new window.
    void added_gateway_is_remembered() {
        const QVector<PortInfo> serial = {{"/dev/ttyA", ""}};
        auto w = quiet_window(serial);
        NetworkDialog *d = open_dialog(*w);
        QVERIFY(d);
        fill_dialog(*d, Reach::rtu_over_tcp, "Serial-Server.local", "4001");
        QVERIFY(ok_of(*d)->isEnabled());
        QTest::mouseClick(ok_of(*d), Qt::LeftButton);
        QCoreApplication::processEvents();
        const QString name = "rtu+tcp://serial-server.local:4001";
        QComboBox *c = ports_of(*w);
        const QStringList listed{"/dev/ttyA", name, catalogue_text("pt", "net_entry")};
        QCOMPARE(items_of(c), listed);
        QCOMPARE(c->currentText(), name);
        QCOMPARE(remembered_gateways(), QStringList{name});
        QFile settings(settings_file());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(settings.readAll().contains(name.toUtf8()));
        QFile config(QString::fromStdString(CONFIG_PATH));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QCOMPARE(config.readAll(), CONFIG);

        // The same gateway again is chosen, not listed twice.
        c->setCurrentIndex(0);
        d = open_dialog(*w);
        fill_dialog(*d, Reach::rtu_over_tcp, "serial-server.local", "4001");
        d->accept();
        QCoreApplication::processEvents();
        QCOMPARE(items_of(c), listed);
        QCOMPARE(c->currentText(), name);

        // A refresh lists the serial ports anew, and keeps the gateway chosen.
        list_ports({{"/dev/ttyA", ""}, {"/dev/ttyC", ""}});
        w->ui().get<QPushButton>("btn_refresh")->click();
        QCOMPARE(items_of(c),
                 QStringList({"/dev/ttyA", "/dev/ttyC", name, catalogue_text("pt", "net_entry")}));
        QCOMPARE(c->currentText(), name);

        w.reset();
        w = quiet_window(serial);
        QCOMPARE(items_of(ports_of(*w)), listed);
        // A new window starts on the serial port, as it did before any gateway.
        QCOMPARE(ports_of(*w)->currentText(), QString("/dev/ttyA"));
    }

    // "Remove" is offered for the gateway chosen, says which, and forgets it here and in the
    // next window; a dialog opened on a serial port offers none.
    void removal() {
        remember_gateways({"tcp://10.0.0.5:502", "rtu+tcp://10.0.0.6:4001"});
        auto w = quiet_window({{"/dev/ttyA", ""}});
        QComboBox *c = ports_of(*w);
        QCOMPARE(c->count(), 4);
        NetworkDialog *d = open_dialog(*w);
        QVERIFY(d->ui()["net_remove"]->isHidden());
        d->reject();
        QCoreApplication::processEvents();

        c->setCurrentIndex(c->findText("rtu+tcp://10.0.0.6:4001"));
        d = open_dialog(*w);
        auto *remove = d->ui().get<QPushButton>("net_remove");
        QVERIFY(!remove->isHidden());
        QCOMPARE(remove->text(),
                 fill(catalogue_text("pt", "net_remove"), "rtu+tcp://10.0.0.6:4001"));
        // The fields start from it.
        QCOMPARE(d->ui().get<QLineEdit>("net_host")->text(), QString("10.0.0.6"));
        QCOMPARE(d->ui().get<QLineEdit>("net_port")->text(), QString("4001"));
        QCOMPARE(d->ui().get<QComboBox>("net_kind")->currentData().toInt(),
                 int(Reach::rtu_over_tcp));
        QTest::mouseClick(remove, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(items_of(c), QStringList({"/dev/ttyA", "tcp://10.0.0.5:502",
                                           catalogue_text("pt", "net_entry")}));
        QCOMPARE(c->currentText(), QString("/dev/ttyA"));
        QVERIFY(w->ui().get<QComboBox>("com_baud")->isEnabled());
        QCOMPARE(remembered_gateways(), QStringList{"tcp://10.0.0.5:502"});
        w.reset();
        w = quiet_window();
        QCOMPARE(items_of(ports_of(*w)),
                 QStringList({"tcp://10.0.0.5:502", catalogue_text("pt", "net_entry")}));
    }

    // The rate is the gateway's: the baud chooser is off for a network port, with the reason
    // in its tip, and on again for a serial port.
    void baud_follows_the_port() {
        remember_gateways({"tcp://10.0.0.5:502"});
        auto w = quiet_window({{"/dev/ttyA", ""}});
        QComboBox *c = ports_of(*w);
        auto *baud = w->ui().get<QComboBox>("com_baud");
        QCOMPARE(c->currentText(), QString("/dev/ttyA"));
        QVERIFY(baud->isEnabled());
        pick(c, 1);
        QVERIFY(!baud->isEnabled());
        QCOMPARE(baud->toolTip(), catalogue_text("pt", "baud_gateway"));
        w->apply_language("es");
        QCOMPARE(baud->toolTip(), catalogue_text("es", "baud_gateway"));
        QCOMPARE(c->itemText(c->count() - 1), catalogue_text("es", "net_entry"));
        pick(c, 0);
        QVERIFY(baud->isEnabled());
        QCOMPARE(baud->toolTip(), QString());
    }

    // A remembered gateway that is not in the list any more, or a name no gateway has, is
    // dropped as the settings are read.
    void settings_hold_only_gateways() {
        {
            QSettings s(settings_file(), QSettings::IniFormat);
            s.setValue("network/gateways", QStringList{"TCP://GW:502", "tcp://gw:502", "/dev/ttyA",
                                                       "rtu+tcp://gw", "rtu+tcp://gw:4001"});
        }
        QCOMPARE(remembered_gateways(), QStringList({"tcp://gw:502", "rtu+tcp://gw:4001"}));
    }

    // Connect, the first read, a save and its read-back, the watch and Disconnect, through a
    // real gateway in either framing.
    void connect_read_save_through_a_gateway_data() {
        QTest::addColumn<bool>("rtu");
        QTest::newRow("Modbus TCP") << false;
        QTest::newRow("RTU over TCP") << true;
    }
    void connect_read_save_through_a_gateway() {
        QFETCH(bool, rtu);
        TcpSlaveFixture gateway;
        QVERIFY2(gateway.start(transmitter_tcp_slave(rtu)), qPrintable(gateway.error()));
        remember_gateways({gateway.url()});
        auto w = quiet_window();
        QVERIFY(connect_and_read(*w, gateway.url()));
        QCOMPARE(w->ui().get<QComboBox>("combo_type")->currentText(), QString("TC K"));
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_min")->value(), -20.0);
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_max")->value(), 1372.0);
        QCOMPARE(gateway.open_connections(), 1);

        w->ui().get<QDoubleSpinBox>("spn_max")->setValue(1000.0);
        w->ui().get<QPushButton>("btn_save")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status_of(*w), catalogue_text("pt", "saved"), 10000);
        bool written = false;
        for (const TcpSlaveRequest &r : gateway.requests())
            if ((r.function == 6 || r.function == 16) && r.address <= 2 &&
                2 < r.address + r.values.size())
                written = written || r.values[2 - r.address] == 10000;
        QVERIFY(written);
        // Every request went to the device address chosen.
        for (const TcpSlaveRequest &r : gateway.requests())
            QCOMPARE(r.unit, w->ui().get<QSpinBox>("spn_slave")->value());

        // The watch's checks pass through the gateway too.
        QTRY_COMPARE_WITH_TIMEOUT(seams(*w).conn_state, LinkState::active, 10000);

        // The monitor's live switch reads the temperature through it, once a second.
        w->ui().get<QPushButton>("btn_monitor")->click();
        QVERIFY(seams(*w).monitor);
        seams(*w).live().setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(seams(*w).trend.samples().size() >= 2, 10000);
        QVERIFY(seams(*w).trend.samples().back().word);
        QCOMPARE(w->ui().get<QLabel>("lbl_temp_value")->text(), QString::fromUtf8("25.37 °C"));
        // Every frame the monitor is given is the gateway's, framed as it speaks.
        uint64_t seen = 0;
        const std::vector<FrameRecord> frames = seams(*w).frames->since(seen);
        QVERIFY(!frames.empty());
        for (const FrameRecord &f : frames) {
            QCOMPARE(QString::fromStdString(f.port), gateway.url());
            QCOMPARE(f.mbap, !rtu);
        }
        seams(*w).live().setChecked(false);

        w->ui().get<QPushButton>("btn_connect")->click();
        QVERIFY(!w->link_open());
        QVERIFY(gateway.wait_for_open_connections(0, 5000));
        QCOMPARE(w->ui().get<QPushButton>("btn_connect")->text(), catalogue_text("pt", "connect"));
    }

    // Disconnect while a read is on the wire: the connection goes with the exchange's end,
    // within its timeout, and nothing opens a new one afterwards.
    void disconnect_leaves_no_connection() {
        TcpSlaveFixture gateway;
        QVERIFY2(gateway.start(transmitter_tcp_slave()), qPrintable(gateway.error()));
        TcpFaultProxy network;
        QVERIFY2(network.start(gateway.port(), false), qPrintable(network.error()));
        remember_gateways({network.url()});
        auto w = quiet_window();
        QVERIFY(connect_and_read(*w, network.url()));
        QCOMPARE(network.connections(), 1);
        // The next answer comes long after the link stops waiting for it.
        QVERIFY(network.queue("slow ms=3000"));
        const int asked = gateway.requests().size();
        w->ui().get<QPushButton>("btn_read")->click();
        QVERIFY(gateway.wait_for_requests(asked + 1));
        w->ui().get<QPushButton>("btn_connect")->click();
        QVERIFY(!w->link_open());
        QVERIFY(network.wait_for_connections(0, 5000));
        const int accepted = network.accepted();
        // A whole watch period and more: no check, no read reopens it.
        QTest::qWait(int(WATCH_PERIOD.count()) + 1000);
        QCOMPARE(network.accepted(), accepted);
        QCOMPARE(network.connections(), 0);
    }

    // A gateway that closes the connection on every request loses the link after the watch's
    // checks, and the status says what the network did, not that the transmitter went silent.
    void a_closed_connection_is_told_as_such() {
        TcpSlaveFixture gateway;
        QVERIFY2(gateway.start(transmitter_tcp_slave()), qPrintable(gateway.error()));
        TcpFaultProxy network;
        QVERIFY2(network.start(gateway.port(), false), qPrintable(network.error()));
        remember_gateways({network.url()});
        auto w = quiet_window();
        QVERIFY(connect_and_read(*w, network.url()));
        QVERIFY(network.queue("close times=1000"));
        QTRY_COMPARE_WITH_TIMEOUT(seams(*w).conn_state, LinkState::lost,
                                  int(WATCH_PERIOD.count()) * (CHECKS_TO_LOSE + 2));
        const QString gateway_at = "127.0.0.1:" + QString::number(network.port());
        const QString said = fill(
            catalogue_text("pt", "lost_gateway"),
            link_error_text({LinkFailure::connection_closed, 0, gateway_at.toStdString()}, "pt"));
        QCOMPARE(status_of(*w), said);
        QVERIFY(!w->link_open());
        QVERIFY(network.wait_for_connections(0, 5000));
    }

    // The start-up search asks the remembered gateway once, at the configured ID, while the
    // serial port is probed at its rates, and chooses it like a found port; it ends with the
    // serial search, not after it.
    void search_finds_a_transmitter_behind_a_gateway() {
        TcpSlaveFixture gateway;
        QVERIFY2(gateway.start(transmitter_tcp_slave()), qPrintable(gateway.error()));
        SlaveFixture serial;
        SlaveOptions silent;
        silent.own_pty = true;
        silent.silent = true;
        QVERIFY2(serial.start(silent), qPrintable(serial.error()));
        remember_gateways({gateway.url()});
        auto w = make_window(CONFIG, {{serial.port(), "USB serial"}});
        const QString found = fill(catalogue_text("pt", "detected_gateway"), gateway.url());
        QTRY_COMPARE_WITH_TIMEOUT(status_of(*w), found, 15000);
        QElapsedTimer since_found;
        since_found.start();
        const qint64 found_at = since_found.msecsSinceReference();
        QCOMPARE(ports_of(*w)->currentText(), gateway.url());
        QVERIFY(!w->ui().get<QComboBox>("com_baud")->isEnabled());
        QVERIFY(w->ui().get<QPushButton>("btn_connect")->isEnabled());

        const QList<TcpSlaveRequest> asked = gateway.requests();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].unit, 1);
        QCOMPARE(asked[0].function, 3);
        QVERIFY(asked[0].answered);
        // Asked while the serial port was: before its last rate's probe.
        const QList<SlaveRequest> probed = serial.requests();
        QCOMPARE(probed.size(), int(BAUDRATES.size()));
        QVERIFY(asked[0].t < probed.last().t);
        // Found as the serial search ended: within its last probe's wait and the GUI's turn,
        // with 2 s to spare for a loaded machine. The serial search's own end is what it waits
        // for, not a probe of the gateway's after it.
        const double last_probe_ms = probed.last().t * 1000.0;
        QVERIFY2(found_at - last_probe_ms < ProbeParameters{}.timeout * 1000 + 2000,
                 qPrintable(QString::number(found_at - last_probe_ms)));
    }

    // A gateway whose connection hangs is given up at the probe's bound: the search does not
    // wait for the connection's own.
    void a_hanging_gateway_is_given_up() {
        HangingListener hanging;
        QVERIFY(hanging.port() > 0);
        const std::string name = "tcp://127.0.0.1:" + std::to_string(hanging.port());
        SearchPlan plan = plan_search({}, 9600, 1, Json::object(), {name});
        QVERIFY(plan.ports.empty());
        // Shorter than the connection's wait (link/tcp_transport.h: 1 s at least).
        plan.probe.give_up_after = std::chrono::milliseconds(200);
        const std::atomic<bool> stop{false};
        ProbeThreads probes;
        const SearchResult r = search_transmitter(plan, Json::object(), stop, probes);
        QVERIFY(!r.found);
        QCOMPARE(r.given_up, std::vector<std::string>{name});
        QVERIFY(!r.only_refused);
    }

    // korvel-cli's find stays on the serial ports it lists; a gateway it names is asked once.
    void plan_keeps_gateways_apart() {
        const std::vector<PortEntry> listed = {
            {"/dev/ttyA", ""}, {"tcp://gw:502", ""}, {"/dev/rfcomm0", "Bluetooth"}};
        SearchPlan plan = plan_search(listed, 9600, 3, Json::object());
        QCOMPARE(plan.ports, std::vector<std::string>{"/dev/ttyA"});
        QCOMPARE(plan.gateways, std::vector<std::string>{"tcp://gw:502"});
        QCOMPARE(plan_search({{"/dev/ttyA", ""}}, 9600, 3, Json::object()).gateways.size(),
                 size_t(0));
        plan = plan_search(listed, 9600, 3, Json::object(), {"tcp://gw:502", "rtu+tcp://s:4001"});
        QCOMPARE(plan.gateways, (std::vector<std::string>{"tcp://gw:502", "rtu+tcp://s:4001"}));
    }

    // What the operator sees: the dialog and the chooser with a gateway, in each language,
    // saved beside the test for a look, and nothing clipped in the dialog.
    void screenshots_data() {
        QTest::addColumn<QString>("lang");
        for (const Language &l : LANGUAGES)
            QTest::newRow(l.code) << QString(l.code);
    }
    void screenshots() {
        QFETCH(QString, lang);
        const ProgramLook look;
        QVERIFY(look.ok());
        remember_gateways(
            {"tcp://192.168.10.20:502", "rtu+tcp://serial-server-2.plant.local:4001"});
        auto w = quiet_window({{"/dev/ttyUSB0", "USB serial"}});
        int language = 0;
        while (LANGUAGES[size_t(language)].code != lang)
            ++language;
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(language);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QComboBox *c = ports_of(*w);
        pick(c, c->findText("rtu+tcp://serial-server-2.plant.local:4001"));
        QCoreApplication::processEvents();
        save_shot(w.get(), "window_gateway_" + lang);
        c->showPopup();
        QCoreApplication::processEvents();
        save_shot(c->view()->window(), "chooser_" + lang);
        c->hidePopup();

        // The dialog on the gateway chosen, then a new one half typed.
        NetworkDialog *d = open_dialog(*w);
        QVERIFY(d);
        QVERIFY(QTest::qWaitForWindowExposed(d));
        save_shot(d, "dialog_edit_" + lang);
        d->reject();
        QCoreApplication::processEvents();
        pick(c, 0);
        d = open_dialog(*w);
        QVERIFY(d);
        QVERIFY(QTest::qWaitForWindowExposed(d));
        fill_dialog(*d, Reach::rtu_over_tcp, "192.168.10.21", "");
        QCoreApplication::processEvents();
        save_shot(d, "dialog_new_" + lang);
        d->reject();
    }
};

QTEST_MAIN(TestWindowNetwork)
#include "test_window_network.moc"
