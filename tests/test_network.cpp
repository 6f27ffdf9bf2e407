// The link to a gateway on the network, against real gateways: pymodbus's own TCP server in
// Modbus TCP and in RTU-over-TCP framing (tests/fixture/tcp_slave.py), and a faulty network in
// front of it (tests/tcp_fault_proxy.py). Everything listens on 127.0.0.1 and is the test's.

#include "link/endpoint.h"
#include "link/frame.h"
#include "link/modbus_client.h"
#include "link/tcp_transport.h"
#include "transmitter_fixture.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Reach)

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;

// Short waits: every fault costs little time, and loopback answers in well under them.
constexpr double LINK_TIMEOUT_S = 0.3;
constexpr microseconds SHORT_WAIT{250000};
// For a case that needs the answer to come, however loaded the machine.
constexpr microseconds LONG_WAIT{3000000};

QString text(const std::optional<LinkError> &e) {
    return e ? QString::fromStdString(english_text(*e)) : QStringLiteral("no failure");
}

QString where(int port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

QString url(bool rtu, const QString &at) {
    return QString::fromLatin1(rtu ? RTU_OVER_TCP_SCHEME : MODBUS_TCP_SCHEME) + at;
}

QString url(bool rtu, int port) {
    return url(rtu, where(port));
}

LinkSettings settings(const QString &port, double timeout = LINK_TIMEOUT_S) {
    LinkSettings s;
    s.port = port.toStdString();
    s.timeout = timeout;
    return s;
}

// An exchange that fails at once rather than being asked again, with a hold-off just past
// the slowest answer a case sends.
Ask quick(const ModbusRTU &link, microseconds timeout = SHORT_WAIT,
          milliseconds late_margin = milliseconds(200)) {
    Ask a = link.ask();
    a.timeout = timeout;
    a.retries = 0;
    a.late_margin = late_margin;
    return a;
}

// A port on 127.0.0.1 that nobody listens on: bound, so the system picked a free one, then let
// go without listening.
int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len) == 0)
        port = ntohs(at.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The sockets this process holds open now.
int open_sockets() {
    int n = 0;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System);
    for (const QString &fd : fds) {
        char target[64] = {};
        const QByteArray path = QByteArrayLiteral("/proc/self/fd/") + fd.toLatin1();
        if (::readlink(path.constData(), target, sizeof target - 1) > 0)
            n += std::strncmp(target, "socket:", 7) == 0;
    }
    return n;
}

// What the tap was told, from whichever thread told it.
struct Tapped {
    std::mutex lock; // guards `records`
    std::vector<FrameRecord> records;

    FrameTap tap() {
        return [this](const FrameRecord &r) {
            const std::lock_guard<std::mutex> guard(lock);
            records.push_back(r);
        };
    }
    std::vector<FrameRecord> of(FrameKind kind) {
        const std::lock_guard<std::mutex> guard(lock);
        std::vector<FrameRecord> out;
        for (const FrameRecord &r : records)
            if (r.kind == kind)
                out.push_back(r);
        return out;
    }
};

// A listener whose queue of connections not yet accepted is full: the system drops any more
// connection requests unanswered (the client sends its SYN again, later), which is what a
// gateway that is switched off or behind a filter does.
class FullBacklog {
  public:
    ~FullBacklog() {
        for (int fd : fillers_)
            ::close(fd);
        if (listener_ >= 0)
            ::close(listener_);
    }
    // The port, or -1 when the queue could not be seen to fill.
    int start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) ||
            ::listen(listener_, 0) ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &len))
            return -1;
        // Connections go in until one is left unanswered: that one shows the queue full.
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return -1;
            fillers_.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0)
                continue;
            if (errno != EINPROGRESS)
                return -1;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0)
                return ntohs(at.sin_port);
        }
        return -1;
    }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
};

} // namespace

class TestNetwork : public QObject {
    Q_OBJECT
    TcpSlaveFixture slave;
    TcpFaultProxy proxy;

    // The transmitter behind a gateway of that framing, and the proxy in front of it.
    bool start(bool rtu, bool with_proxy = true) {
        if (!slave.start(transmitter_tcp_slave(rtu))) {
            qWarning("%s", qPrintable(slave.error()));
            return false;
        }
        if (with_proxy && !proxy.start(slave.port(), rtu)) {
            qWarning("%s", qPrintable(proxy.error()));
            return false;
        }
        return true;
    }
    void framings() {
        QTest::addColumn<bool>("rtu");
        QTest::newRow("Modbus TCP") << false;
        QTest::newRow("RTU over TCP") << true;
    }

  private slots:
    void initTestCase() {
        const QString missing = TcpSlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
    }
    void cleanup() {
        if (QTest::currentTestFailed() && !proxy.log().isEmpty())
            qWarning("proxy log:\n%s", qPrintable(proxy.log()));
        // Not waited here: the hold-off a case leaves on its gateway's name (port-wide) only
        // delays a later case whose gateway happens to get the same port number.
        proxy.stop();
        slave.stop();
    }

    // Network port names: what they name, and the names that name no gateway.
    void endpoints_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("good");
        QTest::addColumn<Reach>("reach");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("canonical");
        const auto good = [](const char *row, const char *name, Reach reach, const char *host,
                             int port, const char *canonical) {
            QTest::newRow(row) << name << true << reach << host << port << canonical;
        };
        const auto bad = [](const char *row, const char *name) {
            QTest::newRow(row) << name << false << reach_of(name) << QString() << 0 << QString();
        };
        good("address and port", "tcp://192.168.0.10:1502", Reach::modbus_tcp, "192.168.0.10", 1502,
             "tcp://192.168.0.10:1502");
        good("default port", "tcp://192.168.0.10", Reach::modbus_tcp, "192.168.0.10",
             MODBUS_TCP_PORT, "tcp://192.168.0.10:502");
        good("name", "tcp://gw-3.plant_a.example:502", Reach::modbus_tcp, "gw-3.plant_a.example",
             502, "tcp://gw-3.plant_a.example:502");
        good("serial server", "rtu+tcp://10.0.0.5:4001", Reach::rtu_over_tcp, "10.0.0.5", 4001,
             "rtu+tcp://10.0.0.5:4001");
        good("scheme and host in capitals", "TCP://Gateway.LOCAL:502", Reach::modbus_tcp,
             "gateway.local", 502, "tcp://gateway.local:502");
        good("serial server in capitals", "RTU+TCP://GW:4001", Reach::rtu_over_tcp, "gw", 4001,
             "rtu+tcp://gw:4001");
        good("trailing slash", "tcp://gw:502/", Reach::modbus_tcp, "gw", 502, "tcp://gw:502");
        good("trailing slash, default port", "tcp://gw/", Reach::modbus_tcp, "gw", 502,
             "tcp://gw:502");
        good("IPv6", "tcp://[FE80::1]:1502", Reach::modbus_tcp, "fe80::1", 1502,
             "tcp://[fe80::1]:1502");
        good("IPv6, default port", "tcp://[::1]", Reach::modbus_tcp, "::1", 502, "tcp://[::1]:502");
        good("IPv6 serial server", "rtu+tcp://[::1]:4001/", Reach::rtu_over_tcp, "::1", 4001,
             "rtu+tcp://[::1]:4001");
        good("highest port", "tcp://gw:65535", Reach::modbus_tcp, "gw", 65535, "tcp://gw:65535");
        bad("serial server without port", "rtu+tcp://10.0.0.5");
        bad("serial server, empty port", "rtu+tcp://10.0.0.5:");
        bad("IPv6 serial server without port", "rtu+tcp://[::1]");
        bad("no host", "tcp://");
        bad("no host, port", "tcp://:502");
        bad("empty port", "tcp://gw:");
        bad("port 0", "tcp://gw:0");
        bad("port too high", "tcp://gw:65536");
        bad("port not a number", "tcp://gw:modbus");
        bad("negative port", "tcp://gw:-502");
        bad("two ports", "tcp://gw:502:503");
        bad("path", "tcp://gw:502/unit/1");
        bad("two slashes", "tcp://gw//");
        bad("IPv6 without brackets", "tcp://fe80::1");
        bad("IPv6 unclosed", "tcp://[::1:502");
        bad("IPv6 with junk after it", "tcp://[::1]x502");
        bad("brackets round no IPv6", "tcp://[10.0.0.5]:502");
        bad("space in host", "tcp://gate way:502");
        bad("user in host", "tcp://admin@gw:502");
        bad("option for a host", "tcp://-gw:502");
        bad("shell in host", "tcp://gw;reboot:502");
        bad("query", "tcp://gw:502?unit=1");
        bad("host too long", qPrintable(QStringLiteral("tcp://") + QString(254, QLatin1Char('a'))));
        // Not network names at all: the serial ports they look like.
        bad("serial port", "/dev/ttyUSB0");
        bad("Windows port", "COM3");
        bad("scheme half written", "tcp:/gw:502");
    }
    void endpoints() {
        QFETCH(QString, name);
        QFETCH(bool, good);
        QFETCH(Reach, reach);
        const std::string n = name.toStdString();
        const std::optional<Endpoint> e = parse_endpoint(n);
        QCOMPARE(e.has_value(), good);
        if (good) {
            QFETCH(QString, host);
            QFETCH(int, port);
            QFETCH(QString, canonical);
            QCOMPARE(e->reach, reach);
            QCOMPARE(QString::fromStdString(e->host), host);
            QCOMPARE(e->port, port);
            QCOMPARE(QString::fromStdString(endpoint_name(*e)), canonical);
            // The canonical name names the same gateway.
            const std::optional<Endpoint> again = parse_endpoint(endpoint_name(*e));
            QVERIFY(again);
            QCOMPARE(QString::fromStdString(endpoint_name(*again)), canonical);
            QVERIFY(is_network(n));
            return;
        }
        QCOMPARE(reach_of(n), reach);
        if (!is_network(n))
            return;
        // A link on a name that starts like a gateway's, but names none, refuses it as given
        // and never opens anything.
        ModbusRTU link(settings(name));
        QVERIFY(link.framing_error());
        QCOMPARE(link.framing_error()->kind, LinkFailure::bad_endpoint);
        QCOMPARE(QString::fromStdString(link.framing_error()->detail), name);
        QVERIFY(!link.connect());
        QCOMPARE(link.open_failure()->kind, LinkFailure::bad_endpoint);
    }

    // Reads and writes through the gateway reach the device behind it, in either framing.
    void read_and_write_data() { framings(); }
    void read_and_write() {
        QFETCH(bool, rtu);
        QVERIFY(start(rtu, false));
        ModbusRTU link(settings(slave.url()));
        QVERIFY(link.connect());
        const RegistersResult range = link.read_registers(0, 3);
        QVERIFY2(range.ok(), qPrintable(text(range.error)));
        const std::vector<uint16_t> expected = {uint16_t(TRANSMITTER_HOLDING[0]),
                                                uint16_t(TRANSMITTER_HOLDING[1]),
                                                uint16_t(TRANSMITTER_HOLDING[2])};
        QCOMPARE(*range.value, expected);
        const RegisterResult temperature = link.read_input_register(0);
        QVERIFY2(temperature.ok(), qPrintable(text(temperature.error)));
        QCOMPARE(int(*temperature.value), TRANSMITTER_INPUT[0]);
        const WriteResult one = link.write_register(1, 65000);
        QVERIFY2(one.ok(), qPrintable(text(one.error)));
        const WriteResult two = link.write_registers(1, {100, 2000});
        QVERIFY2(two.ok(), qPrintable(text(two.error)));
        QCOMPARE(*link.read_registers(1, 2).value, (std::vector<uint16_t>{100, 2000}));
        // A register the device does not have: its own exception, through the gateway.
        const RegisterResult none = link.read_register(40);
        QVERIFY(none.error);
        QCOMPARE(none.error->kind, LinkFailure::exception);
        QCOMPARE(none.error->code, 2LL);

        const QList<TcpSlaveRequest> r = slave.requests();
        QCOMPARE(r.size(), 6);
        const int functions[] = {3, 4, 6, 16, 3, 3};
        for (int i = 0; i < r.size(); ++i) {
            QCOMPARE(r[i].unit, 1);
            QCOMPARE(r[i].function, functions[i]);
        }
        QCOMPARE(r[2].values, QList<int>{65000});
        QCOMPARE(r[3].values, (QList<int>{100, 2000}));
        QCOMPARE(r[5].exception, 2);
        QCOMPARE(slave.open_connections(), 1);
        link.close();
        QVERIFY(slave.wait_for_open_connections(0));
    }

    // Several devices behind one gateway: another device address on the same open connection,
    // each device its own registers; an ID no device has is silence, and the link goes on.
    void several_units_data() { framings(); }
    void several_units() {
        QFETCH(bool, rtu);
        QVERIFY(start(rtu, false));
        ModbusRTU link(settings(slave.url()));
        QVERIFY(link.connect());
        QVERIFY(link.write_register(0, 2).ok());
        Ask seven = quick(link, LONG_WAIT);
        seven.slave = TRANSMITTER_GATEWAY_UNITS[1];
        const RegistersResult other = link.read_registers(seven, 0, 1);
        QVERIFY2(other.ok(), qPrintable(text(other.error)));
        QCOMPARE(int(other.value->front()), TRANSMITTER_HOLDING[0]);
        const RegistersResult input = link.read_input_registers(seven, 0, 1);
        QVERIFY2(input.ok(), qPrintable(text(input.error)));
        QCOMPARE(int(input.value->front()), TRANSMITTER_INPUT[0]);

        Ask absent = quick(link);
        absent.slave = 5;
        const RegistersResult silent = link.read_registers(absent, 0, 1);
        QVERIFY(silent.error);
        QCOMPARE(silent.error->kind, LinkFailure::timeout);

        const RegisterResult own = link.read_register(0);
        QVERIFY2(own.ok(), qPrintable(text(own.error)));
        QCOMPARE(int(*own.value), 2);

        QList<int> units;
        for (const TcpSlaveRequest &r : slave.requests())
            units << r.unit;
        // The gateway drops the request for ID 5 unlogged, as a bus without it stays silent.
        QCOMPARE(units, (QList<int>{1, 7, 7, 1}));
        QCOMPARE(slave.open_connections(), 1);
    }

    // The tap sees the frames as they were on the wire: MBAP frames with their own transaction
    // numbers, one more each request, each answer with its request's; RTU frames with a CRC.
    void tap_data() { framings(); }
    void tap() {
        QFETCH(bool, rtu);
        QVERIFY(start(rtu, false));
        Tapped tapped;
        LinkSettings s = settings(slave.url());
        s.tap = tapped.tap();
        ModbusRTU link(s);
        QVERIFY(link.connect());
        QVERIFY(link.read_register(2).ok());
        Ask seven = quick(link, LONG_WAIT);
        seven.slave = TRANSMITTER_GATEWAY_UNITS[1];
        QVERIFY(link.read_input_registers(seven, 0, 1).ok());
        QVERIFY(link.write_register(1, 7).ok());

        const std::vector<FrameRecord> requests = tapped.of(FrameKind::request);
        const std::vector<FrameRecord> answers = tapped.of(FrameKind::answer);
        QCOMPARE(int(requests.size()), 3);
        QCOMPARE(int(answers.size()), 3);
        const int units[] = {1, 7, 1};
        const int functions[] = {3, 4, 6};
        for (size_t i = 0; i < requests.size(); ++i) {
            for (const FrameRecord *r : {&requests[i], &answers[i]}) {
                QCOMPARE(r->mbap, !rtu);
                QCOMPARE(r->baud, 0);
                QCOMPARE(QString::fromStdString(r->port), slave.url());
            }
            const bool request = true;
            const FrameMeaning asked = rtu ? decode_frame(requests[i].bytes, request)
                                           : decode_mbap_frame(requests[i].bytes, request);
            const FrameMeaning answered = rtu ? decode_frame(answers[i].bytes, !request)
                                              : decode_mbap_frame(answers[i].bytes, !request);
            for (const FrameMeaning *m : {&asked, &answered}) {
                QVERIFY(m->whole);
                QCOMPARE(m->slave, std::optional<int>(units[i]));
                QCOMPARE(m->function, std::optional<int>(functions[i]));
                QCOMPARE(m->crc, rtu ? FrameMeaning::Crc::good : FrameMeaning::Crc::none);
            }
            if (rtu) {
                QVERIFY(!asked.transaction);
                continue;
            }
            QVERIFY(asked.transaction);
            QCOMPARE(answered.transaction, asked.transaction);
            if (i > 0) {
                const FrameMeaning before = decode_mbap_frame(requests[i - 1].bytes, request);
                QCOMPARE(*asked.transaction, *before.transaction + 1);
            }
        }
        QCOMPARE(answers[0].bytes.size(), rtu ? size_t(7) : MBAP_HEADER + 4);
        if (!rtu) {
            // The gateway saw the same numbers.
            const QList<TcpSlaveRequest> r = slave.requests();
            QCOMPARE(r.size(), 3);
            for (int i = 0; i < 3; ++i)
                QCOMPARE(r[i].transaction,
                         *decode_mbap_frame(requests[size_t(i)].bytes, true).transaction);
        }
    }

    // A host name nobody knows (.invalid is never delegated): told as such, with the host.
    void name_not_resolved_data() { framings(); }
    void name_not_resolved() {
        QFETCH(bool, rtu);
        const QString host = QStringLiteral("no-such-gateway.invalid");
        ModbusRTU link(settings(url(rtu, host + QStringLiteral(":1502"))));
        QVERIFY(!link.framing_error());
        QVERIFY(!link.connect());
        QVERIFY(!link.is_open());
        QVERIFY(!link.holds_port());
        const std::optional<LinkError> why = link.open_failure();
        QVERIFY(why);
        QCOMPARE(why->kind, LinkFailure::name_not_resolved);
        QCOMPARE(QString::fromStdString(why->detail), host);
        QVERIFY(why->code != 0);
    }

    // Nothing listens at the port: refused, naming the gateway; and a gateway that stops
    // listening and starts again is reached again.
    void connection_refused_data() { framings(); }
    void connection_refused() {
        QFETCH(bool, rtu);
        const int nobody = unused_port();
        QVERIFY(nobody > 0);
        const int sockets = open_sockets();
        ModbusRTU link(settings(url(rtu, nobody)));
        QVERIFY(!link.connect());
        QVERIFY(!link.holds_port());
        QCOMPARE(open_sockets(), sockets);
        std::optional<LinkError> why = link.open_failure();
        QVERIFY(why);
        QCOMPARE(why->kind, LinkFailure::connection_refused);
        QCOMPARE(QString::fromStdString(why->detail), where(nobody));

        QVERIFY(start(rtu));
        QVERIFY(proxy.queue(QStringLiteral("refuse")));
        ModbusRTU refused(settings(proxy.url()));
        QVERIFY(!refused.connect());
        why = refused.open_failure();
        QVERIFY(why);
        QCOMPARE(why->kind, LinkFailure::connection_refused);
        QCOMPARE(QString::fromStdString(why->detail), where(proxy.port()));
        QVERIFY(proxy.listen());
        ModbusRTU again(settings(proxy.url()));
        QVERIFY2(again.connect(), qPrintable(text(again.open_failure())));
        QVERIFY(again.read_register(0).ok());
    }

    // A gateway that takes no connection at all (switched off, or behind a filter that drops
    // it): the connection's own wait ends it, told with that wait. On loopback a listener
    // whose queue is full drops the connection requests just as such a gateway does.
    void connect_timeout_data() { framings(); }
    void connect_timeout() {
        QFETCH(bool, rtu);
        FullBacklog full;
        const int port = full.start();
        QVERIFY2(port > 0, "the listener's queue could not be filled");
        const LinkSettings s = settings(url(rtu, port), 0.2);
        const int sockets = open_sockets();
        ModbusRTU link(s);
        QVERIFY(!link.connect());
        QVERIFY(!link.holds_port());
        QCOMPARE(open_sockets(), sockets);
        const std::optional<LinkError> why = link.open_failure();
        QVERIFY(why);
        QCOMPARE(why->kind, LinkFailure::connect_timeout);
        QCOMPARE(why->code, static_cast<long long>(connect_wait(s.timeout).count()));
        QCOMPARE(QString::fromStdString(why->detail), where(port));
    }

    // No route carries a TCP connection to the address: told as such, with the system's
    // error. (A multicast address: the system refuses the connection itself, with
    // ENETUNREACH, and nothing leaves this machine.)
    void no_route_data() { framings(); }
    void no_route() {
        QFETCH(bool, rtu);
        ModbusRTU link(settings(url(rtu, QStringLiteral("224.0.0.1:1502"))));
        QVERIFY(!link.connect());
        QVERIFY(!link.holds_port());
        const std::optional<LinkError> why = link.open_failure();
        QVERIFY(why);
        QCOMPARE(why->kind, LinkFailure::no_route);
        QCOMPARE(why->code, static_cast<long long>(ENETUNREACH));
        QCOMPARE(QString::fromStdString(why->detail), QStringLiteral("224.0.0.1:1502"));
    }

    // A gateway on IPv6, named by its address in brackets.
    void ipv6_data() { framings(); }
    void ipv6() {
        QFETCH(bool, rtu);
        TcpSlaveOptions o = transmitter_tcp_slave(rtu);
        o.host = QStringLiteral("::1");
        QVERIFY2(slave.start(o), qPrintable(slave.error()));
        QVERIFY(slave.url().contains(QLatin1String("[::1]:")));
        ModbusRTU link(settings(slave.url()));
        QVERIFY2(link.connect(), qPrintable(text(link.open_failure())));
        const RegisterResult r = link.read_register(2);
        QVERIFY2(r.ok(), qPrintable(text(r.error)));
        QCOMPARE(int(*r.value), TRANSMITTER_HOLDING[2]);
        // Its failures name it as the link's names do.
        const int port = slave.port();
        slave.stop();
        const RegisterResult gone = link.read_register(2);
        QVERIFY(gone.error);
        QCOMPARE(gone.error->kind, LinkFailure::connection_closed);
        QCOMPARE(QString::fromStdString(gone.error->detail), QStringLiteral("[::1]:%1").arg(port));
    }

    // A signal caught while the link waits (korvel-cli catches Ctrl+C, with SA_RESTART, which
    // poll() ignores): the wait goes on to its answer or its own end, and is not a failure of
    // its own.
    void signal_during_waits_data() { framings(); }
    void signal_during_waits() {
        QFETCH(bool, rtu);
        struct sigaction caught {};
        caught.sa_handler = [](int) {};
        caught.sa_flags = SA_RESTART;
        sigemptyset(&caught.sa_mask);
        struct sigaction before {};
        QCOMPARE(sigaction(SIGUSR1, &caught, &before), 0);
        // Signals the thread of `work` again and again until it is done.
        const auto signalled = [](const std::function<void()> &work) {
            std::atomic<bool> done{false};
            std::thread t([&] {
                work();
                done = true;
            });
            while (!done) {
                pthread_kill(t.native_handle(), SIGUSR1);
                std::this_thread::sleep_for(milliseconds(10));
            }
            t.join();
        };

        QVERIFY(start(rtu));
        ModbusRTU link(settings(proxy.url()));
        signalled([&] { QVERIFY(link.connect()); });
        QVERIFY(link.is_open());
        QVERIFY(proxy.queue(QStringLiteral("slow ms=400")));
        RegistersResult slow;
        signalled([&] { slow = link.read_registers(quick(link, LONG_WAIT), 2, 1); });
        QVERIFY2(slow.ok(), qPrintable(text(slow.error)));
        QCOMPARE(int(slow.value->front()), TRANSMITTER_HOLDING[2]);

        FullBacklog full;
        const int port = full.start();
        QVERIFY2(port > 0, "the listener's queue could not be filled");
        ModbusRTU unanswered(settings(url(rtu, port), 0.2));
        signalled([&] { QVERIFY(!unanswered.connect()); });
        QCOMPARE(unanswered.open_failure()->kind, LinkFailure::connect_timeout);
        sigaction(SIGUSR1, &before, nullptr);
    }

    // The gateway closes or resets the connection, mid-answer or before: told as that, never
    // as silence, even with the read asked again on the dead connection.
    void connection_closed_data() {
        QTest::addColumn<bool>("rtu");
        QTest::addColumn<QString>("fault");
        for (const bool rtu : {false, true}) {
            const char *framing = rtu ? "RTU over TCP" : "Modbus TCP";
            QTest::addRow("%s, reset mid-answer", framing) << rtu << QStringLiteral("reset");
            QTest::addRow("%s, closed on the request", framing) << rtu << QStringLiteral("close");
            QTest::addRow("%s, closed as it connected", framing) << rtu << QStringLiteral("hangup");
        }
    }
    void connection_closed() {
        QFETCH(bool, rtu);
        QFETCH(QString, fault);
        QVERIFY(start(rtu));
        QVERIFY(proxy.queue(fault));
        ModbusRTU link(settings(proxy.url()));
        QVERIFY2(link.connect(), qPrintable(text(link.open_failure())));
        QCOMPARE(link.ask().retries, 1);
        const RegisterResult r = link.read_register(0);
        QVERIFY(r.error);
        QCOMPARE(r.error->kind, LinkFailure::connection_closed);
        QCOMPARE(QString::fromStdString(r.error->detail), where(proxy.port()));
        QVERIFY(proxy.wait_for_connections(0));
        // The gateway itself is fine: a new connection reads.
        ModbusRTU again(settings(proxy.url()));
        QVERIFY(again.connect());
        const RegisterResult good = again.read_register(0);
        QVERIFY2(good.ok(), qPrintable(text(good.error)));
    }

    // Half an answer and then silence is a timeout; the next exchange on the same connection
    // is not upset by the half left behind.
    void half_an_answer_data() { framings(); }
    void half_an_answer() {
        QFETCH(bool, rtu);
        QVERIFY(start(rtu));
        ModbusRTU link(settings(proxy.url()));
        QVERIFY(link.connect());
        QVERIFY(link.read_register(0).ok());
        QVERIFY(proxy.queue(QStringLiteral("half")));
        const RegistersResult r = link.read_registers(quick(link), 0, 1);
        QVERIFY(r.error);
        QCOMPARE(r.error->kind, LinkFailure::timeout);
        const RegisterResult next = link.read_register(2);
        QVERIFY2(next.ok(), qPrintable(text(next.error)));
        QCOMPARE(int(*next.value), TRANSMITTER_HOLDING[2]);
        QCOMPARE(proxy.accepted(), 1);
    }

    // An answer that comes in two pieces, as a serial server passes on the bytes as they come
    // off its line, is read whole.
    void answer_in_pieces_data() { framings(); }
    void answer_in_pieces() {
        QFETCH(bool, rtu);
        QVERIFY(start(rtu));
        ModbusRTU link(settings(proxy.url()));
        QVERIFY(link.connect());
        QVERIFY(proxy.queue(QStringLiteral("split ms=150")));
        const RegistersResult r = link.read_registers(quick(link, LONG_WAIT), 0, 3);
        QVERIFY2(r.ok(), qPrintable(text(r.error)));
        QCOMPARE(int(r.value->at(2)), TRANSMITTER_HOLDING[2]);
        QVERIFY(proxy.queue(QStringLiteral("split ms=150")));
        const WriteResult w = link.write_register(1, 1234);
        QVERIFY2(w.ok(), qPrintable(text(w.error)));
        QCOMPARE(int(*link.read_register(1).value), 1234);
    }

    // A slow answer within the wait is taken; one beyond it is a timeout, and when it comes it
    // is waited out and told as late, never taken for the next request's answer.
    void slow_answer_data() { framings(); }
    void slow_answer() {
        QFETCH(bool, rtu);
        QVERIFY(start(rtu));
        Tapped tapped;
        LinkSettings s = settings(proxy.url());
        s.tap = tapped.tap();
        ModbusRTU link(s);
        QVERIFY(link.connect());
        QVERIFY(link.read_register(2).ok());

        QVERIFY(proxy.queue(QStringLiteral("slow ms=150")));
        const RegistersResult within = link.read_registers(quick(link, LONG_WAIT), 0, 1);
        QVERIFY2(within.ok(), qPrintable(text(within.error)));
        QCOMPARE(int(within.value->front()), TRANSMITTER_HOLDING[0]);

        // Register 0 late, then register 2: a late answer taken for the next one would read
        // as the type, not the range's top.
        QVERIFY(proxy.queue(QStringLiteral("slow ms=600")));
        const RegistersResult beyond =
            link.read_registers(quick(link, SHORT_WAIT, milliseconds(900)), 0, 1);
        QVERIFY(beyond.error);
        QCOMPARE(beyond.error->kind, LinkFailure::timeout);
        const RegisterResult next = link.read_register(2);
        QVERIFY2(next.ok(), qPrintable(text(next.error)));
        QCOMPARE(int(*next.value), TRANSMITTER_HOLDING[2]);

        const std::vector<FrameRecord> late = tapped.of(FrameKind::late_answer);
        QCOMPARE(int(late.size()), 1);
        const FrameMeaning m =
            rtu ? decode_frame(late[0].bytes, false) : decode_mbap_frame(late[0].bytes, false);
        QCOMPARE(m.values, std::vector<uint16_t>{uint16_t(TRANSMITTER_HOLDING[0])});
        if (!rtu) {
            const std::vector<FrameRecord> requests = tapped.of(FrameKind::request);
            QCOMPARE(int(requests.size()), 4);
            QCOMPARE(m.transaction, decode_mbap_frame(requests[2].bytes, true).transaction);
        }
    }

    // A read asked again after its first attempt went unanswered: the late answer to the first
    // attempt is a right answer to the second (the same request), and whatever of the two
    // answers is left over never reaches the next read.
    void retry_after_a_slow_answer_data() { framings(); }
    void retry_after_a_slow_answer() {
        QFETCH(bool, rtu);
        QVERIFY(start(rtu));
        ModbusRTU link(settings(proxy.url()));
        QVERIFY(link.connect());
        QVERIFY(link.read_register(2).ok());
        QVERIFY(proxy.queue(QStringLiteral("slow ms=450")));
        Ask again = quick(link, SHORT_WAIT, milliseconds(900));
        again.retries = 1;
        const RegistersResult r = link.read_registers(again, 0, 1);
        QVERIFY2(r.ok(), qPrintable(text(r.error)));
        QCOMPARE(int(r.value->front()), TRANSMITTER_HOLDING[0]);
        const RegisterResult next = link.read_register(2);
        QVERIFY2(next.ok(), qPrintable(text(next.error)));
        QCOMPARE(int(*next.value), TRANSMITTER_HOLDING[2]);
        QCOMPARE(slave.requests().size(), 4);
    }

    // Modbus TCP's transaction numbers tell a late answer from the awaited one even when the
    // next request goes out before it came: the late one is passed over.
    void late_answer_passed_over_by_its_transaction() {
        QVERIFY(start(false));
        ModbusRTU link(settings(proxy.url()));
        QVERIFY(link.connect());
        QVERIFY(link.read_register(2).ok());
        QVERIFY(proxy.queue(QStringLiteral("slow ms=500")));
        const RegistersResult beyond =
            link.read_registers(quick(link, SHORT_WAIT, milliseconds(0)), 0, 1);
        QVERIFY(beyond.error);
        QCOMPARE(beyond.error->kind, LinkFailure::timeout);
        // The gateway answers in turn: this answer comes right behind the late one.
        const RegistersResult next = link.read_registers(quick(link, LONG_WAIT), 2, 1);
        QVERIFY2(next.ok(), qPrintable(text(next.error)));
        QCOMPARE(int(next.value->front()), TRANSMITTER_HOLDING[2]);
    }

    // The gateway's own exceptions: the path to the device unavailable (10), the device
    // silent on the serial side (11); in the framing of the connection.
    void gateway_exception_data() {
        QTest::addColumn<bool>("rtu");
        QTest::addColumn<int>("code");
        for (const bool rtu : {false, true})
            for (const int code : {10, 11})
                QTest::addRow("%s, exception %d", rtu ? "RTU over TCP" : "Modbus TCP", code)
                    << rtu << code;
    }
    void gateway_exception() {
        QFETCH(bool, rtu);
        QFETCH(int, code);
        QVERIFY(start(rtu));
        QVERIFY(proxy.queue(QStringLiteral("exception %1").arg(code)));
        ModbusRTU link(settings(proxy.url()));
        QVERIFY(link.connect());
        const RegisterResult r = link.read_register(0);
        QVERIFY(r.error);
        QCOMPARE(r.error->kind, LinkFailure::exception);
        QCOMPARE(r.error->code, static_cast<long long>(code));
        QVERIFY(is_exception(*r.error));
        // An exception is an answer: the connection goes on.
        QVERIFY(link.read_register(0).ok());
    }

    // A gateway asked in the framing it does not speak stays silent; asked once in the other,
    // it answers, and the failure says which framing it speaks.
    void other_framing_data() {
        QTest::addColumn<bool>("server_rtu");
        QTest::addColumn<int>("speaks");
        QTest::newRow("Modbus TCP gateway asked as rtu+tcp") << false << int(Reach::modbus_tcp);
        QTest::newRow("serial server asked as tcp") << true << int(Reach::rtu_over_tcp);
    }
    void other_framing() {
        QFETCH(bool, server_rtu);
        QFETCH(int, speaks);
        QVERIFY(start(server_rtu, false));
        const int sockets = open_sockets();
        ModbusRTU link(settings(url(!server_rtu, slave.port())));
        QVERIFY(link.connect());
        const RegisterResult r = link.read_register(0);
        QVERIFY(r.error);
        QCOMPARE(r.error->kind, LinkFailure::other_framing);
        QCOMPARE(r.error->code, static_cast<long long>(speaks));
        QCOMPARE(QString::fromStdString(r.error->detail), where(slave.port()));
        // The probe was the only request the gateway could read, and its connection is gone.
        QCOMPARE(slave.requests().size(), 1);
        link.close();
        QVERIFY(slave.wait_for_open_connections(0));
        QCOMPARE(open_sockets(), sockets);
    }

    // Device address 0 is a broadcast: never sent through a gateway, whether it is the
    // link's address or one exchange's.
    void broadcast_refused_data() { framings(); }
    void broadcast_refused() {
        QFETCH(bool, rtu);
        QVERIFY(start(rtu));
        LinkSettings s = settings(proxy.url());
        s.slave = 0;
        ModbusRTU zero(s);
        QVERIFY(zero.framing_error());
        QCOMPARE(zero.framing_error()->kind, LinkFailure::gateway_broadcast);
        QVERIFY(!zero.connect());
        QCOMPARE(zero.open_failure()->kind, LinkFailure::gateway_broadcast);
        QCOMPARE(proxy.accepted(), 0);

        ModbusRTU link(settings(proxy.url()));
        QVERIFY(link.connect());
        Ask broadcast = link.ask();
        broadcast.slave = 0;
        const RegistersResult r = link.read_registers(broadcast, 0, 1);
        QVERIFY(r.error);
        QCOMPARE(r.error->kind, LinkFailure::gateway_broadcast);
        QVERIFY(link.read_register(0).ok());
        QCOMPARE(slave.requests().size(), 1);
        QCOMPARE(slave.requests().front().unit, 1);
    }

    // close() leaves no connection open: at once when nothing is on the wire; when an
    // exchange waits for its answer, at once too (the connection is shut down: a wait of ten
    // minutes would otherwise outlast the test's own limit); and a wait inside the link (a
    // late answer's hold-off) ends at once.
    void close_leaves_nothing_open_data() { framings(); }
    void close_leaves_nothing_open() {
        QFETCH(bool, rtu);
        QVERIFY(start(rtu));
        const int sockets = open_sockets();
        QVERIFY(sockets > 0); // the proxy's control connection: the count sees sockets
        {
            ModbusRTU idle(settings(proxy.url()));
            QVERIFY(idle.connect());
            QVERIFY(idle.read_register(0).ok());
            QVERIFY(proxy.wait_for_connections(1));
            idle.close();
            QVERIFY(!idle.is_open());
            QVERIFY(!idle.holds_port());
            QVERIFY(proxy.wait_for_connections(0));
            QVERIFY(slave.wait_for_open_connections(0));
            QCOMPARE(open_sockets(), sockets);
        }

        // On the wire: the request is swallowed, the close comes while the answer is awaited.
        LinkSettings s = settings(proxy.url());
        s.port_wide_hold_off = false; // the hold-off below is this link's alone
        ModbusRTU link(s);
        QVERIFY(link.connect());
        QVERIFY(link.read_register(0).ok());
        QVERIFY(proxy.queue(QStringLiteral("drop")));
        std::optional<LinkError> on_wire;
        std::thread waiting(
            [&] { on_wire = link.read_registers(quick(link, minutes(10)), 0, 1).error; });
        QTRY_VERIFY_WITH_TIMEOUT(proxy.idle(), 10000); // the request reached the proxy
        link.close();
        QVERIFY(!link.is_open());
        waiting.join();
        QVERIFY(on_wire);
        QVERIFY2(on_wire->kind == LinkFailure::connection_closed ||
                     on_wire->kind == LinkFailure::closed,
                 qPrintable(text(on_wire)));
        QVERIFY(!link.holds_port());
        QVERIFY(proxy.wait_for_connections(0));
        QVERIFY(slave.wait_for_open_connections(0));
        QCOMPARE(open_sockets(), sockets);

        // A hold-off far longer than any wait of this test: only the close ends it.
        ModbusRTU held(s);
        QVERIFY(held.connect());
        QVERIFY(held.read_register(0).ok());
        QVERIFY(proxy.queue(QStringLiteral("drop")));
        const auto unanswered =
            held.read_registers(quick(held, SHORT_WAIT, milliseconds(600000)), 0, 1);
        QCOMPARE(unanswered.error->kind, LinkFailure::timeout);
        std::atomic<bool> asking{false};
        std::optional<LinkError> in_hold_off;
        std::thread holding([&] {
            asking = true;
            in_hold_off = held.read_register(0).error;
        });
        QTRY_VERIFY(asking.load());
        // Most likely inside the hold-off by now; a close before it gives the same answer.
        QTest::qWait(100);
        held.close();
        holding.join();
        QVERIFY(in_hold_off);
        QCOMPARE(in_hold_off->kind, LinkFailure::closed);
        QVERIFY(!held.holds_port());
        QVERIFY(proxy.wait_for_connections(0));
        QCOMPARE(open_sockets(), sockets);
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "test_network.moc"
