// The link through a gateway on loopback: one read by Modbus TCP and by RTU over TCP against
// pymodbus's own TCP server, each next to the barest client of the same exchange, the two
// sides taking turns read by read.

#include "bench_support.h"

#include "link/modbus_client.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <modbus.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// 1234 is 0x04D2: its two bytes differ and neither is zero, so an answer with swapped or blank
// bytes fails the comparison in each client.
constexpr int VALUE = 1234;
constexpr int UNIT = 1;
// Counted in pairs. Being even, it leaves the first timed pair with ours first, and the timed
// pairs split evenly between the two orders when their number is even too.
constexpr int WARMUP = 100;
// The goal: ours within this of the bare client's median.
constexpr double READ_GOAL = 1.10;

struct Sizes {
    int pairs = 5000; // reads a side
    // 5000 pairs in blocks of 250 give 20 ratios. Pairs left over from an incomplete last block
    // still count in the medians but add no ratio.
    int block = 250;  // pairs whose ratio of medians is one sample of the noise
};

// pymodbus's TCP server (tests/fixture/tcp_slave.py, the network tests' gateway) in the framing
// asked, on a port of its own.
class Gateway {
  public:
    // Starts the server and returns only once its port is known, so a client can connect straight
    // after construction. The ready file is the signal: the server is told its path, and the port
    // is read from it.
    explicit Gateway(bool rtu) {
        if (!dir_.isValid())
            fail(QStringLiteral("no temporary folder"));
        const QString ready = dir_.filePath(QStringLiteral("ready.json"));
        QStringList args = {QStringLiteral(BENCH_DIR "/../tests/fixture/tcp_slave.py"),
                            "--ready",
                            ready,
                            "--unit",
                            QString::number(UNIT),
                            "--holding",
                            QStringLiteral("0=%1").arg(VALUE)};
        if (rtu)
            args << QStringLiteral("--rtu");
        // The server's output goes straight to the bench's own, so its error text is seen and
        // there is no pipe here to drain.
        p_.setProcessChannelMode(QProcess::ForwardedChannels);
        p_.start(QStringLiteral("/usr/bin/python3"), args);
        if (!p_.waitForStarted(10000))
            fail(QStringLiteral("tcp_slave.py did not start"));
        QFile f(ready);
        // waitForFinished(10) is both the pause between looks and the check that the process still
        // lives: it returns true only when the process has ended. 1000 rounds of 10 ms make the 10
        // s named below.
        for (int i = 0; i < 1000 && !f.exists(); ++i)
            if (p_.waitForFinished(10))
                fail(QStringLiteral("tcp_slave.py ended before it served"));
        if (!f.open(QIODevice::ReadOnly))
            fail(QStringLiteral("tcp_slave.py did not serve within 10 s"));
        // Text that does not parse, or an object without a "port" number, comes out as 0, which
        // the next check turns into a failure.
        port_ = QJsonDocument::fromJson(f.readAll()).object().value("port").toInt();
        if (port_ <= 0)
            fail(QStringLiteral("tcp_slave.py said no port"));
    }
    // Asks the process to end, gives it 5 s, then kills it. The wait after kill() reaps the child
    // before QProcess itself is destroyed.
    ~Gateway() {
        p_.terminate();
        if (!p_.waitForFinished(5000)) {
            p_.kill();
            p_.waitForFinished(5000);
        }
    }
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;
    int port() const { return port_; }

  private:
    // Declared before the process, so destroyed after it: the folder with the ready file outlasts
    // the server that was given its path.
    QTemporaryDir dir_;
    QProcess p_;
    int port_ = 0;
};

// The link as the transmitter's reads use it, on a network port name.
class OurRead {
  public:
    // Connects in the constructor, so the timed call holds a read on an open link and no
    // connection set-up. settings() is static because it runs before link_ exists.
    explicit OurRead(const std::string &port) : link_(settings(port)) {
        if (!link_.connect())
            fail(QString::fromStdString("ModbusRTU cannot open " + port));
    }
    // The value is compared as well as the error flag, so a quick but wrong answer cannot pass as
    // a good time. The test of r.value must stay ahead of the dereference.
    bool operator()() {
        const RegisterResult r = link_.read_register(0);
        return !r.error && r.value && *r.value == VALUE;
    }

  private:
    // Only the port and the unit are set; the other settings keep their defaults, so the figure is
    // for the link as it comes.
    static LinkSettings settings(const std::string &port) {
        LinkSettings s;
        s.port = port;
        s.slave = UNIT;
        return s;
    }
    ModbusRTU link_;
};

// Plain libmodbus's TCP client: connect, then modbus_read_registers.
class BareModbusTcp {
  public:
    explicit BareModbusTcp(int port) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        if (!ctx_ || modbus_set_slave(ctx_, UNIT) != 0 || modbus_connect(ctx_) != 0)
            fail(QStringLiteral("libmodbus cannot connect to 127.0.0.1:%1").arg(port));
        // 0 s and 500000 us, half a second, the same patience as the bare socket's receive
        // timeout. A read that outlasts it does not return 1 and so counts as failed.
        modbus_set_response_timeout(ctx_, 0, 500000);
    }
    ~BareModbusTcp() {
        // modbus_free() releases the context but does not close the connection, hence the close
        // first.
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    BareModbusTcp(const BareModbusTcp &) = delete;
    BareModbusTcp &operator=(const BareModbusTcp &) = delete;
    bool operator()() {
        uint16_t word = 0;
        return modbus_read_registers(ctx_, 0, 1, &word) == 1 && word == VALUE;
    }

  private:
    modbus_t *ctx_;
};

// The Modbus CRC: start at 0xFFFF, shift right, polynomial 0xA001. For the request 01 03 00 00 00
// 01 it gives 0x0A84, which rtu() appends as 84 0A.
uint16_t crc16(const uint8_t *p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// An RTU frame, its CRC low byte first.
std::vector<uint8_t> rtu(std::vector<uint8_t> pdu) {
    // Taken before the first push_back, as the CRC covers the bytes without itself.
    const uint16_t crc = crc16(pdu.data(), pdu.size());
    pdu.push_back(uint8_t(crc & 0xFF));
    pdu.push_back(uint8_t(crc >> 8));
    return pdu;
}

// The same RTU frames on a bare socket: write the request's 8 bytes, read until the answer's 7,
// compare them with the answer expected (CRC included).
class BareRtuSocket {
  public:
    // Both frames are built once, outside the timed call. The request asks for 1 register from
    // address 0: 6 bytes and the CRC make 8. The answer is unit, function, byte count 2, 0x04,
    // 0xD2 and the CRC: 7.
    explicit BareRtuSocket(int port)
        : request_(rtu({UNIT, 3, 0, 0, 0, 1})),
          answer_(rtu({UNIT, 3, 2, uint8_t(VALUE >> 8), uint8_t(VALUE & 0xFF)})) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        const timeval wait{0, 500000};
        // TCP_NODELAY keeps the small request from being held back to be merged with later data.
        // The receive timeout turns a lost answer into a failed read instead of a hang. The chain
        // stops at the first call that fails, so errno belongs to that call.
        if (fd_ < 0 || ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
            ::connect(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
            fail(QStringLiteral("a bare socket cannot connect to 127.0.0.1:%1: %2")
                     .arg(port)
                     .arg(std::strerror(errno)));
    }
    ~BareRtuSocket() { ::close(fd_); }
    BareRtuSocket(const BareRtuSocket &) = delete;
    BareRtuSocket &operator=(const BareRtuSocket &) = delete;
    bool operator()() {
        // MSG_NOSIGNAL makes a connection closed by the server an error return here; without it
        // SIGPIPE would end the bench.
        if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != ssize_t(request_.size()))
            return false;
        uint8_t got[16];
        size_t n = 0;
        // TCP may deliver the answer in pieces, so the loop asks each time for just the bytes
        // still due and cannot run past got. A Modbus exception answer has 5 bytes: the loop waits
        // for 2 more until the timeout, and the read fails.
        while (n < answer_.size()) {
            const ssize_t r = ::recv(fd_, got + n, answer_.size() - n, 0);
            if (r <= 0)
                return false;
            n += size_t(r);
        }
        return std::memcmp(got, answer_.data(), n) == 0;
    }

  private:
    const std::vector<uint8_t> request_, answer_;
    int fd_ = -1;
};

// Gives -1 when the load cannot be read; the value is only printed, so that does not stop the
// bench.
double load_1min() {
    double l = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1)
            l = -1;
        std::fclose(f);
    }
    return l;
}

// ours[i] and bare[i] come from the same pair, so the two lists have equal length. block_ratios
// holds one ours/bare ratio for each full block.
struct Paired {
    std::vector<double> ours, bare, block_ratios;
};

// Reads by the two sides in turns, ours first in one pair and the bare client first in the
// next, so that a drift of the machine falls on both alike; WARMUP pairs untimed first.
Paired interleaved(const Sizes &n, const std::function<bool()> &ours,
                   const std::function<bool()> &bare) {
    Paired p;
    std::vector<double> bo, bb;
    // The clock stops before the result is checked, so just the call is timed. The number in the
    // message counts the warm-up pairs too.
    const auto one = [](const std::function<bool()> &read, const char *who, int i) {
        const double t0 = monotonic_s();
        const bool good = read();
        const double took = monotonic_s() - t0;
        if (!good)
            fail(QStringLiteral("%1: read %2 gave no value or a wrong one").arg(who).arg(i));
        return took;
    };
    for (int i = 0; i < WARMUP + n.pairs; ++i) {
        double o, b;
        if (i % 2 == 0) {
            o = one(ours, "ours", i);
            b = one(bare, "bare", i);
        } else {
            b = one(bare, "bare", i);
            o = one(ours, "ours", i);
        }
        // Warm-up reads are checked like the others; only their times are dropped.
        if (i < WARMUP)
            continue;
        p.ours.push_back(o);
        p.bare.push_back(b);
        bo.push_back(o);
        bb.push_back(b);
        // Each block starts empty, so no pair counts in two ratios and the ratios show how the
        // comparison moves over the run.
        if (int(bo.size()) == n.block) {
            p.block_ratios.push_back(stats_of(bo).median / stats_of(bb).median);
            bo.clear();
            bb.clear();
        }
    }
    return p;
}

// The ratio is ours over bare, so above 1 means slower: 0.110 ms against 0.100 ms is 1.10, right
// at the goal. Times arrive in seconds, and 1e3 makes them ms.
void report(const char *key, const char *ours_name, const char *bare_name, const Paired &p) {
    const Stats o = stats_of(p.ours), b = stats_of(p.bare);
    const double ratio = o.median / b.median;
    const double noise = noise_of(p.block_ratios);
    line("%-34s %10s %10s %10s", "client", "median ms", "p90 ms", "vs bare");
    line("%-34s %10.4f %10.4f %10s", bare_name, b.median * 1e3, b.p90 * 1e3, "1.000x");
    line("%-34s %10.4f %10.4f %10s", ours_name, o.median * 1e3, o.p90 * 1e3,
         ratio_text(o.median, b.median).c_str());
    // The block size is worked back from the data, 5000 / 20 = 250; the max() avoids a division by
    // zero when no block was filled.
    line("ours minus bare: %.4f ms a read; the ratio per block of %zu pairs: %.3fx to %.3fx",
         (o.median - b.median) * 1e3, p.ours.size() / std::max<size_t>(1, p.block_ratios.size()),
         stats_of(p.block_ratios).min, stats_of(p.block_ratios).max);
    line("goal, ours within %.2fx of bare (median): %s, %s", READ_GOAL,
         ratio_text(o.median, b.median).c_str(), within_verdict(ratio, READ_GOAL, noise).c_str());
    const std::string k = std::string("net.") + key;
    result(k + ".bare_ms", b.median * 1e3, "ms");
    result(k + ".ours_ms", o.median * 1e3, "ms");
    result(k + ".ratio", ratio, "x");
}

void reads(const Sizes &n) {
    heading("1. One read through a gateway on loopback: Modbus TCP and RTU over TCP");
    line("One holding register (FC3) at unit %d from pymodbus's TCP server (tests/fixture/", UNIT);
    line("tcp_slave.py: the socket framer, or the RTU framer) on 127.0.0.1. Both clients are");
    line("connected to the same server at once and read in turns, ours first in one pair and the");
    line("other first in the next: %d timed reads a side after %d untimed pairs. The noise of",
         n.pairs, WARMUP);
    line("the ratio is the spread of its value per block of %d pairs.", n.block);
    {
        line("%s", "");
        line("Modbus TCP (load %.2f): ModbusRTU on tcp://127.0.0.1:PORT against libmodbus's TCP",
             load_1min());
        line("client (modbus_new_tcp, modbus_connect, modbus_read_registers)");
        // Declared before the clients, so it is destroyed after them: both connections close
        // before the server is stopped. The braces end this server before the next one starts.
        const Gateway g(false);
        OurRead ours("tcp://127.0.0.1:" + std::to_string(g.port()));
        BareModbusTcp bare(g.port());
        // std::ref is needed because std::function would otherwise copy its target, and the bare
        // clients cannot be copied.
        report("modbus_tcp", "ModbusRTU, tcp:// (ours)", "bare libmodbus TCP",
               interleaved(n, std::ref(ours), std::ref(bare)));
    }
    {
        line("%s", "");
        line("RTU over TCP (load %.2f): ModbusRTU on rtu+tcp://127.0.0.1:PORT against the same",
             load_1min());
        line("frames on a bare socket (write the request's 8 bytes, read until the answer's 7)");
        const Gateway g(true);
        OurRead ours("rtu+tcp://127.0.0.1:" + std::to_string(g.port()));
        BareRtuSocket bare(g.port());
        report("rtu_over_tcp", "ModbusRTU, rtu+tcp:// (ours)", "bare socket, RTU frames",
               interleaved(n, std::ref(ours), std::ref(bare)));
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    set_bench_name("bench_net");
    Sizes n;
    if (app.arguments().contains(QStringLiteral("--quick")))
        n = {1000, 100};
    reads(n);
    return 0;
}
