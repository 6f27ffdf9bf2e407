// The link on its own: how long one read takes against a pymodbus slave, next to pymodbus's own
// client and to plain libmodbus, and how long a read takes when nobody answers.

#include "bench_support.h"
#include "slave_fixture.h"

#include "link/modbus_client.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <modbus.h>

#include <memory>

namespace {

// What the slave holds and every client must read back, so that a failed or wrong read cannot pass
// as a fast one.
constexpr int VALUE = 1234;
// Also handed to the pymodbus script, so that all three clients leave out the same number of first
// reads.
constexpr int WARMUP = 50;

// main fills these by position for --quick, so the order of the fields matters. `silent_reads`
// must be at least 2, because silent() takes a median over the reads after the first.
struct Sizes {
    int reads = 2000;
    int silent_reads = 5;
    int probes = 10;
    int lost_first = 3;
};

// A socat pair with a slave that holds VALUE at address 0.
std::unique_ptr<SlaveFixture> answering_slave() {
    auto s = std::make_unique<SlaveFixture>();
    SlaveOptions o;
    o.holding = {{0, VALUE}};
    if (!s->start(o))
        fail(s->error());
    return s;
}

// Times `count` calls of `read`, after WARMUP untimed ones; every call must give VALUE.
std::vector<double> timed(int count, const std::function<bool()> &read) {
    std::vector<double> out;
    for (int i = 0; i < WARMUP + count; ++i) {
        const double t0 = monotonic_s();
        const bool good = read();
        const double took = monotonic_s() - t0;
        // Checked once the clock has been read, so reporting a failure is not timed. Warm-up reads
        // are checked like the others.
        if (!good)
            fail(QStringLiteral("read %1 gave no value or a wrong one").arg(i));
        if (i >= WARMUP)
            out.push_back(took);
    }
    return out;
}

// Times the program's own link. It is opened once, before timed() starts, so the figures hold
// reads alone and not the opening of the port.
std::vector<double> ours(const QString &port, int baud, int count) {
    LinkSettings link_cfg;
    link_cfg.port = port.toStdString();
    link_cfg.baudrate = baud;
    ModbusRTU link(link_cfg);
    if (!link.connect())
        fail("ModbusRTU cannot open " + port);
    return timed(count, [&] {
        const RegisterResult r = link.read_register(0);
        return !r.error && r.value && *r.value == VALUE;
    });
}

// libmodbus as the link drives it, minus the link's own work (lock, flush, result building).
std::vector<double> plain_libmodbus(const QString &port, int baud, int count) {
    modbus_t *ctx = modbus_new_rtu(port.toLocal8Bit().constData(), baud, 'N', 8, 1);
    // Evaluated left to right: the slave address is set only on a context that exists, and the
    // port is opened only once the address is accepted.
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0)
        fail("libmodbus cannot open " + port);
    // 0 s and 500000 microseconds, the same 0.5 s that the connection's link allows for an answer.
    modbus_set_response_timeout(ctx, 0, 500000);
    const auto out = timed(count, [&] {
        uint16_t word = 0;
        // The call returns the number of registers read, or -1 on failure, so exactly 1 is a good
        // read.
        return modbus_read_registers(ctx, 0, 1, &word) == 1 && word == VALUE;
    });
    modbus_close(ctx);
    modbus_free(ctx);
    return out;
}

// Runs pymodbus's client in a Python process that takes its own times. Only its list of seconds is
// used, so the start of the interpreter and of the process stays out of the figures.
std::vector<double> pymodbus(const QString &port, int baud, int count) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(BENCH_DIR "/pymodbus_reads.py"), "--port", port, "--baud",
             QString::number(baud), "--expect", QString::number(VALUE), "--count",
             QString::number(count), "--warmup", QString::number(WARMUP)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        fail("pymodbus_reads.py: " + QString::fromUtf8(p.readAllStandardError()));
    const QJsonObject j = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    // A missing count reads as -1, so output that is not the expected JSON object is refused as
    // well.
    if (j.value("errors").toInt(-1) != 0)
        fail(
            QStringLiteral("pymodbus's client had %1 failed reads").arg(j.value("errors").toInt()));
    std::vector<double> out;
    for (const QJsonValue &v : j.value("seconds").toArray())
        out.push_back(v.toDouble());
    return out;
}

// The slave's own share of each exchange: request's first byte in to answer written.
Stats slave_turnaround(const SlaveFixture &s) {
    // Takes in every request the slave recorded, with no warm-up left out, unlike the clients' own
    // figures.
    std::vector<double> d;
    for (const SlaveRequest &r : s.requests())
        d.push_back(r.t - r.start);
    return stats_of(d);
}

// 8N1: ten bits a character; request 8 and response 7 characters, each followed by the
// silence that ends a frame (3.5 characters, a fixed 1.75 ms above 19200 baud).
double wire_limit_s(int baud) {
    // At 9600 baud a character takes 1.042 ms and the silence 3.646 ms, so a read needs 15 x 1.042
    // + 2 x 3.646 = 22.9 ms. At 115200 it needs 1.30 + 2 x 1.75 = 4.8 ms.
    Wire f;
    f.baud = baud;
    return f.exchange_s(8, 7);
}

// For each rate, runs the three clients in turn and prints them as one block, each set against the
// other two. Medians are compared, so a few slow reads do not decide the outcome; the 90th
// percentile shows them.
void latency(const Sizes &n) {
    heading("1. Link read latency: one holding register (FC3), socat pty pair");
    line("A pty carries bytes at memory speed whatever baud rate is set: the rows differ only");
    line("in what each client does with the rate. Bare libmodbus keeps no silence between");
    line("frames (the floor of this stack); the link keeps the framing's 3.5 characters (10-bit");
    line("characters for 8N1, 1.75 ms above 19200); pymodbus's client counts 11-bit characters");
    line("(4.010 ms at 9600) and sleeps the whole interval before every request. bench_paced");
    line("measures on a line paced at the baud rate. %d timed reads per client after %d untimed,",
         n.reads, WARMUP);
    line("a fresh slave for each client.");
    line("%-7s %-22s %10s %10s %12s %12s", "baud", "client", "median ms", "p90 ms", "vs bare",
         "vs pymodbus");
    for (const int baud : {9600, 115200}) {
        auto s2 = answering_slave();
        const Stats plain = stats_of(plain_libmodbus(s2->port(), baud, n.reads));
        // Ended before the next slave starts, so that no idle slave runs beside the client being
        // timed.
        s2.reset();
        auto s1 = answering_slave();
        const Stats link = stats_of(ours(s1->port(), baud, n.reads));
        // Has to be taken before s1 is reset, since the requests are kept in the fixture.
        const Stats slave = slave_turnaround(*s1);
        s1.reset();
        auto s3 = answering_slave();
        const Stats py = stats_of(pymodbus(s3->port(), baud, n.reads));
        s3.reset();
        line("%-7d %-22s %10.3f %10.3f %12s %12s", baud, "bare libmodbus", plain.median * 1e3,
             plain.p90 * 1e3, "1.000x", ratio_text(plain.median, py.median).c_str());
        line("%-7s %-22s %10.3f %10.3f %12s %12s", "", "ModbusRTU (ours)", link.median * 1e3,
             link.p90 * 1e3, ratio_text(link.median, plain.median).c_str(),
             ratio_text(link.median, py.median).c_str());
        line("%-7s %-22s %10.3f %10.3f %12s %12s", "", "pymodbus sync client", py.median * 1e3,
             py.p90 * 1e3, ratio_text(py.median, plain.median).c_str(), "1.000x");
        line("%-7s %-22s %10.3f %10.3f", "", "slave turnaround", slave.median * 1e3,
             slave.p90 * 1e3);
        Wire f;
        f.baud = baud;
        // By the framing's rule the silence is 3.646 ms at 9600 baud and 1.750 ms at 115200; what
        // the difference holds beyond that is the link's own work.
        line("%-7s ours minus bare: %.3f ms, of which the silence the framing needs before each",
             "", (link.median - plain.median) * 1e3);
        line("%-7s request is %.3f ms; ours vs pymodbus (median): %s, %s (goal: at least as fast)",
             "", f.silence_s() * 1e3, ratio_text(link.median, py.median).c_str(),
             verdict(link.median <= py.median));
        // The pty is not slowed to the baud rate, so a ratio below 1 is possible here, though no
        // real line could give it.
        line("%-7s wire-time limit of a read on a real 8N1 line: %.3f ms (ours on the pty: %s)", "",
             wire_limit_s(baud) * 1e3, ratio_text(link.median, wire_limit_s(baud)).c_str());
        const std::string k = "read." + std::to_string(baud);
        result(k + ".bare_ms", plain.median * 1e3, "ms");
        result(k + ".ours_ms", link.median * 1e3, "ms");
        result(k + ".pymodbus_ms", py.median * 1e3, "ms");
        result(k + ".ours_minus_bare_ms", (link.median - plain.median) * 1e3, "ms");
    }
}

// Three cases, each with slaves of its own: the connection's link with no answer at all, the same
// link with only its first request lost, and the short probe of the port search.
void silent(const Sizes &n) {
    heading("2. Silent slave");
    {
        SlaveFixture s;
        SlaveOptions o;
        o.silent = true;
        if (!s.start(o))
            fail(s.error());
        // Only the port is given, so timeout and retries are the defaults of LinkSettings. The
        // bound below and the printed texts are written for 0.5 s and one retry, and must change
        // along with those defaults.
        ModbusRTU link(LinkSettings{s.port().toStdString()});
        if (!link.connect())
            fail("cannot open " + s.port());
        std::vector<double> d;
        for (int i = 0; i < n.silent_reads; ++i) {
            const double t0 = monotonic_s();
            const RegisterResult r = link.read_register(0);
            d.push_back(monotonic_s() - t0);
            // Checked after the time is stored. An answer here would mean that the time is not
            // that of a silent line.
            if (!r.error)
                fail("a silent slave answered");
        }
        const Stats st = stats_of(d);
        // Two attempts of 0.5 s, each followed by a pause of 0.05 s: 1.1 s. It is a floor, since a
        // shorter read would have cut one of the waits.
        const double bound = 2 * 0.5 + 0.1;
        // Two requests per read, so 10 for the default 5 reads. -1 marks that they did not all
        // arrive in time, and the number per read is then printed as 0.
        const int sent = s.wait_for_requests(2 * n.silent_reads, 5000) ? s.requests().size() : -1;
        // The first read follows an answered line, the others an unanswered one: apart, so that
        // a link that makes them differ cannot hide it in the spread of all of them.
        const std::vector<double> later(d.begin() + 1, d.end());
        const Stats lt = stats_of(later);
        line("connection's link (timeout 0.5 s, 1 retry), socat pair, %d reads:", n.silent_reads);
        line("  median %.4f s, max %.4f s; floor 2 x 0.5 + 0.1 = %.2f s (at least, by design): %s",
             st.median, st.max, bound, ratio_text(st.median, bound).c_str());
        // A read holds four timed waits, two timeouts and two pauses, and each may wake late;
        // hence the factor 4 here and in the verdict on the later reads.
        line("  the first read %.4f s: %s", d.front(),
             floor_verdict(d.front(), bound, 4 * wake_lateness_s()).c_str());
        line("  the %zu after it (each after an unanswered read) median %.4f s: %s", later.size(),
             lt.median, floor_verdict(lt.median, bound, noise_with_waits(later, 4)).c_str());
        result("silent_read.median_s", st.median, "s");
        result("silent_read.first_s", d.front(), "s");
        result("silent_read.after_silent_median_s", lt.median, "s");
        line("  requests on the wire: %d (%d per read)", sent,
             sent > 0 ? sent / n.silent_reads : 0);
        line("  composition: 2 x 0.5 s timeouts + 2 x 0.05 s pauses (one after each failed");
        line("  attempt, the last one included) = 1.100 s; beyond that: %.1f ms per read",
             (st.median - 1.1) * 1e3);
    }
    {
        // One lost request: the retry is answered, and the link then waits out a possible second
        // answer before it lets the next request go.
        std::vector<double> whole, after;
        // Every round takes a new slave and a new link, so that the request lost is always the
        // first one of its read.
        for (int i = 0; i < n.lost_first; ++i) {
            SlaveFixture s;
            SlaveOptions o;
            o.holding = {{0, VALUE}};
            o.drop_first = 1;
            if (!s.start(o))
                fail(s.error());
            ModbusRTU link(LinkSettings{s.port().toStdString()});
            if (!link.connect())
                fail("cannot open " + s.port());
            const double t0 = monotonic_s();
            const RegisterResult r = link.read_register(0);
            const double t1 = monotonic_s();
            // The wait makes sure that the slave has recorded both requests before the second is
            // looked up below.
            if (r.error || !s.wait_for_requests(2, 5000))
                fail("the retry was not answered");
            whole.push_back(t1 - t0);
            // Index 1 is the retry, and its `t` is when the answer was written. The subtraction
            // holds only as long as the fixture and monotonic_s() use the same clock.
            after.push_back(t1 - s.requests()[1].t);
        }
        const Stats w = stats_of(whole), a = stats_of(after);
        line("connection's link, first request lost, the retry answered, %d reads:", n.lost_first);
        line("  median %.4f s, max %.4f s; a silent read takes 1.10 s, the wire part is one",
             w.median, w.max);
        line(
            "  timeout (0.5 s) + pause (0.05 s) + one exchange; the read returned %.4f s after the",
            a.median);
        line("  answer was written: time the link's lock stays held, for the GUI's close() too");
    }
    {
        SlaveFixture s;
        SlaveOptions o;
        o.own_pty = true;
        o.silent = true;
        if (!s.start(o))
            fail(s.error());
        std::vector<double> whole, read;
        for (int i = 0; i < n.probes; ++i) {
            // Taken before the link is built, so that `whole` covers opening, reading and closing,
            // while `read` covers the exchange alone.
            const double t0 = monotonic_s();
            LinkSettings probe_cfg;
            probe_cfg.port = s.port().toStdString();
            // One attempt of 0.4 s and its pause of 0.05 s make the floor of 0.45 s used in the
            // verdicts, the same figure bench_batch counts for a silent port at one rate.
            probe_cfg.timeout = 0.4;
            probe_cfg.retries = 0;
            ModbusRTU probe(probe_cfg);
            if (!probe.connect())
                fail("cannot open " + s.port());
            const double t1 = monotonic_s();
            const RegisterResult r = probe.read_register(0);
            const double t2 = monotonic_s();
            probe.close();
            whole.push_back(monotonic_s() - t0);
            read.push_back(t2 - t1);
            if (!r.error)
                fail("a silent slave answered");
        }
        const Stats w = stats_of(whole);
        const Stats r = stats_of(read);
        line(
            "detection probe (timeout 0.4 s, 0 retries), own pty as the search sees it, %d probes:",
            n.probes);
        // A probe has just two timed waits, the timeout and the pause, so the allowance for late
        // wake-ups is 2 here, not 4.
        line("  read   median %.4f s, max %.4f s; floor 0.45 s: %s, %s", r.median, r.max,
             ratio_text(r.median, 0.45).c_str(),
             floor_verdict(r.median, 0.45, noise_with_waits(read, 2)).c_str());
        line("  probe  (open + read + close) median %.4f s, max %.4f s; floor 0.45 s: %s, %s",
             w.median, w.max, ratio_text(w.median, 0.45).c_str(),
             floor_verdict(w.median, 0.45, noise_with_waits(whole, 2)).c_str());
        result("silent_probe.median_s", w.median, "s");
        line("  composition: 0.4 s timeout + 0.05 s pause after the only attempt = 0.450 s;");
        line("  beyond that: %.1f ms per probe (open and close %.1f ms)", (w.median - 0.45) * 1e3,
             (w.median - r.median) * 1e3);
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    set_bench_name("bench_link");
    Sizes n;
    // In the order of the fields: 300 reads, 2 silent reads, 3 probes and 1 lost request.
    if (app.arguments().contains(QStringLiteral("--quick")))
        n = {300, 2, 3, 1};
    const QString missing = SlaveFixture::missing();
    if (!missing.isEmpty())
        fail(missing);
    // Printed ahead of the figures because the verdicts on silent reads allow for this lateness;
    // on a busy machine it shows how much slack they were given.
    line("this machine wakes a thread from a timed wait %.3f ms late at worst (40 waits of 20 ms):",
         wake_lateness_s() * 1e3);
    line("every designed wait in a bound counts that much as noise");
    latency(n);
    silent(n);
    return 0;
}
