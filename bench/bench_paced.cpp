// On a line paced at its baud rate (tests/fault_relay.py --pace): what an operator waits for on a
// real line. One read, a probe, read_all and a save through the window, and the search, each next
// to bare libmodbus doing the same exchanges on the same line, and against the wire-time limit:
// the bytes' characters over the baud rate, plus the silences between frames.

#include "paced_line.h"
#include "window_support.h"

#include "link/modbus_client.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <modbus.h>

#include <memory>

namespace {

// Untimed, but still on the wire: these operations appear in the relay's frames, so counts taken
// from the frames must reckon with them.
constexpr int WARMUP = 5;

// main() fills this by position for --quick, so the order of the fields matters.
struct Sizes {
    int reads = 200;
    int probes = 30;
    int read_alls = 40;
    int saves = 20;
    int searches = 3;
};

// Compared with the window's status line, this one as a prefix because more text follows it,
// NOT_FOUND as a whole. Both must match the window's wording exactly, or the search is waited for
// until its time limit.
const QString DETECTED = QStringLiteral("Transmissor encontrado na porta");
const QString NOT_FOUND =
    QStringLiteral("Transmissor nao encontrado. Selecione a porta manualmente.");

// The baud rate here is the one the window starts with. The search passes 9600 whatever the
// device's own rate is.
QByteArray config_at(int baud) {
    return QStringLiteral(R"({
      "baudrate": %1, "timeout": 0.5,
      "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0},
      "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3},
      "min_scale": 10, "max_scale": 10})")
        .arg(baud)
        .toUtf8();
}

// A transmitter behind a paced line; it hears only requests at `device_baud` when that is set.
struct Line {
    // The slave comes first because the relay is started on the slave's port; destruction in
    // reverse order takes the relay down before the device behind it.
    SlaveFixture slave;
    PacedLine relay;
    explicit Line(int device_baud = 0) {
        if (!slave.start(transmitter_slave(SlaveLine::own_pty)))
            fail(slave.error());
        if (!relay.start(slave.port(), device_baud))
            fail(relay.error());
    }
    QString port() const { return relay.port(); }
};

// The exchanges of the frames the relay carried between two moments: each request and the
// answer that followed it, if one did.
struct Exchanges {
    // count includes requests that got no answer, so it can exceed answered. turnarounds and late
    // have one entry per answered request; silences leaves out requests for which the relay gives
    // no silence.
    int count = 0, answered = 0;
    double limit = 0;                // their wire-time limit
    std::vector<double> turnarounds; // request's last byte at the device to its answer's start
    std::vector<double> silences;    // quiet line before each request, after an answer
    std::vector<double> late;        // the relay's own lateness delivering answers
    QList<QByteArray> requests;
};

// Pairs frames by position: a request is answered when the very next frame is an answer. The
// window t0 to t1 applies to the request's start only, so an answer that begins after t1 still
// counts. t0 and t1 must be on the clock the relay stamps its frames with.
Exchanges exchanges_between(const Line &wire, double t0, double t1, const Wire &f) {
    // The relay logs an answer just after delivering it: let the last line reach the log.
    pump_for(50);
    Exchanges x;
    const QList<LineFrame> all = wire.relay.frames();
    for (int i = 0; i < all.size(); ++i) {
        const LineFrame &r = all[i];
        if (!r.request || r.sent < t0 || r.sent > t1)
            continue;
        ++x.count;
        x.requests << r.data;
        // A negative value means there is no silence to report for this request; kept, it would
        // pull the median and the minimum down.
        if (r.silence >= 0)
            x.silences.push_back(r.silence);
        // The bound check makes a request that is last in the log an unanswered one.
        if (i + 1 < all.size() && !all[i + 1].request) {
            const LineFrame &a = all[i + 1];
            ++x.answered;
            x.limit += f.exchange_s(r.bytes, a.bytes);
            x.turnarounds.push_back(a.sent - r.arrived);
            x.late.push_back(a.late);
        } else {
            // With no answer, the limit is the request's own characters and one silence. At 9600
            // baud and 10 bits a character, 8 bytes take 8.33 ms before the silence is added.
            x.limit += r.bytes * f.char_s() + f.silence_s();
        }
    }
    return x;
}

// Times `count` calls of `op` after WARMUP untimed ones; each must succeed.
std::vector<double> timed(int count, const std::function<bool()> &op, const char *what) {
    std::vector<double> out;
    // Warm-up calls must succeed as well, and the index in the message counts them.
    for (int i = 0; i < WARMUP + count; ++i) {
        const double t0 = monotonic_s();
        if (!op())
            fail(QStringLiteral("%1 %2 failed").arg(what).arg(i));
        if (i >= WARMUP)
            out.push_back(monotonic_s() - t0);
    }
    return out;
}

// libmodbus's serial client, 8 data bits, no parity, 1 stop bit. It holds the port from
// construction to destruction, so its scope decides when the next client can have the line to
// itself.
struct Bare {
    modbus_t *ctx = nullptr;
    Bare(const QString &port, int baud) {
        ctx = modbus_new_rtu(port.toLocal8Bit().constData(), baud, 'N', 8, 1);
        if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0)
            fail("libmodbus cannot open " + port);
        modbus_set_response_timeout(ctx, 0, 500000);
    }
    ~Bare() {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    Bare(const Bare &) = delete;
    Bare &operator=(const Bare &) = delete;
    // Checks that one register came back, not what it holds.
    bool read() {
        uint16_t word = 0;
        return modbus_read_registers(ctx, 0, 1, &word) == 1;
    }
    // The same request frames again, back to back, as bare libmodbus sends them.
    bool replay(const QList<QByteArray> &requests) {
        // Sends a request only after the answer to the one before has been received, and stops at
        // the first failure, so one lost answer fails the whole operation.
        for (const QByteArray &r : requests) {
            uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
            const auto *raw = reinterpret_cast<const uint8_t *>(r.constData());
            // modbus_send_raw_request() appends the CRC itself, so the 2 CRC bytes of the captured
            // frame are left off: an 8-byte read request goes in as 6 bytes and leaves as the same
            // 8.
            if (modbus_send_raw_request(ctx, raw, int(r.size()) - 2) < 0 ||
                modbus_receive_confirmation(ctx, answer) < 0)
                return false;
        }
        return true;
    }
};

// The samples are the times the script reports, not times taken around the process, so launching
// Python is not measured from here.
std::vector<double> pymodbus_reads(const QString &port, int baud, int count) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(BENCH_DIR "/pymodbus_reads.py"), "--port", port, "--baud",
             QString::number(baud), "--expect", "3", "--count", QString::number(count), "--warmup",
             QString::number(WARMUP)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        fail("pymodbus_reads.py: " + QString::fromUtf8(p.readAllStandardError()));
    const QJsonObject j = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    // The default of -1 makes output without an "errors" number a failure too, rather than a run
    // without errors.
    if (j.value("errors").toInt(-1) != 0)
        fail(
            QStringLiteral("pymodbus's client had %1 failed reads").arg(j.value("errors").toInt()));
    std::vector<double> out;
    for (const QJsonValue &v : j.value("seconds").toArray())
        out.push_back(v.toDouble());
    return out;
}

// One row: a figure's median and p90, against the anchor, the limit, and the limit's goal.
struct Row {
    const char *who;
    Stats s;
    // Kept next to their summary because the noise is worked out from the single samples.
    std::vector<double> samples;
    Exchanges x;
    // Stays 1 for a read and a probe; window_ops() sets it from the frames it saw.
    int per_op = 1; // exchanges in one operation
};

// Depends on the order of rows: the first is the anchor that the others are compared with, the
// second is ours, to which the goals apply. It must not be called with no rows.
void print_rows(const std::string &key, const std::vector<Row> &rows, const Wire &f) {
    const Row &anchor = rows.front();
    line("%-24s %9s %9s %9s %9s %9s %10s", "", "median ms", "p90 ms", "vs bare", "vs lim+ta",
         "silence", "turnaround");
    for (const Row &r : rows) {
        // The mean limit of one exchange times the exchanges in one operation, so the warm-up's
        // frames do not inflate it. If 90 exchanges add up to 4.5 s, one is 50 ms, and an
        // operation of 2 has a limit of 100 ms.
        const double limit = r.x.limit / std::max(1, r.x.count) * r.per_op;
        const double ta = stats_of(r.x.turnarounds).median;
        line("%-24s %9.3f %9.3f %9s %9s %8.3f %9.3f", r.who, r.s.median * 1e3, r.s.p90 * 1e3,
             ratio_text(r.s.median, anchor.s.median).c_str(),
             ratio_text(r.s.median, limit + r.per_op * ta).c_str(),
             stats_of(r.x.silences).median * 1e3, ta * 1e3);
        const std::string k = key + "." + r.who;
        result(k + ".median_ms", r.s.median * 1e3, "ms");
        result(k + ".p90_ms", r.s.p90 * 1e3, "ms");
    }
    const Row &ours = rows.size() > 1 ? rows[1] : rows[0];
    const double limit = ours.x.limit / std::max(1, ours.x.count) * ours.per_op;
    const double ta = stats_of(ours.x.turnarounds).median;
    // The 5 % margin is on the wire time alone; the slave's turnaround is added as measured, since
    // the client cannot shorten it. With a limit of 20 ms and a turnaround of 1 ms, one exchange
    // may take 22 ms.
    const double goal = 1.05 * limit + ours.per_op * ta;
    line("wire-time limit %.3f ms (%d bits a character, silences %.3f ms) + the slave's",
         limit * 1e3, f.bits(), f.silence_s() * 1e3);
    line("turnaround %.3f ms x %d: goal %s <= 1.05 x limit + turnaround = %.3f ms: %s", ta * 1e3,
         ours.per_op, ours.who, goal * 1e3,
         within_verdict(ours.s.median, goal, noise_of(ours.samples)).c_str());
    // The test slave answers at once instead of waiting out a silence first, so on this line the
    // least a client that keeps the silence before each request can take is one silence short.
    const double line_floor = limit - ours.per_op * (f.silence_s() - ta);
    // The floor swaps one silence per exchange for the measured turnaround. With a limit of 20 ms,
    // a silence of 4 ms and a turnaround of 1 ms it is 20 - (4 - 1) = 17 ms.
    line("this slave answers without a silence first: a client that keeps one before each request");
    line("needs at least limit - %d silence(s) + turnaround = %.3f ms here; %s: %s", ours.per_op,
         line_floor * 1e3, ours.who, ratio_text(ours.s.median, line_floor).c_str());
    result(key + ".line_floor_ms", line_floor * 1e3, "ms");
    result(key + ".ratio_to_line_floor", ours.s.median / line_floor, "x");
    result(key + ".limit_ms", limit * 1e3, "ms");
    result(key + ".turnaround_ms", ta * 1e3, "ms");
    result(key + ".ratio_to_goal", ours.s.median / goal, "x");
    result(key + ".ratio_to_bare", ours.s.median / anchor.s.median, "x");
}

void one_read(Line &wire, const Wire &f, const Sizes &n) {
    heading("P1. One read (FC3, one register) at " + std::to_string(f.baud) + " baud, paced line");
    std::vector<Row> rows;
    // Runs one client and gathers the frames it caused. t0 and t1 enclose all of go(), warm-up
    // included, and each go() opens and drops its own client, so the frames between them belong to
    // that client alone.
    const auto run = [&](const char *who, const std::function<std::vector<double>()> &go) {
        const double t0 = monotonic_s();
        std::vector<double> s = go();
        const double t1 = monotonic_s();
        rows.push_back({who, stats_of(s), s, exchanges_between(wire, t0, t1, f)});
    };
    // This run has to come first and ours second: print_rows() and the lines below pick the rows
    // by index.
    run("bare libmodbus", [&] {
        Bare bare(wire.port(), f.baud);
        return timed(
            n.reads, [&] { return bare.read(); }, "bare read");
    });
    run("ModbusRTU (ours)", [&] {
        LinkSettings link_cfg;
        link_cfg.port = wire.port().toStdString();
        link_cfg.baudrate = f.baud;
        ModbusRTU link(link_cfg);
        if (!link.connect())
            fail("ModbusRTU cannot open " + wire.port());
        return timed(
            n.reads,
            [&] {
                // Any value will do here; an error or a missing value makes timed() fail.
                const RegisterResult r = link.read_register(0);
                return !r.error && r.value;
            },
            "read");
    });
    run("pymodbus sync client", [&] { return pymodbus_reads(wire.port(), f.baud, n.reads); });
    line("%d reads in a row per client after %d untimed; \"silence\": the quiet line the relay",
         n.reads, WARMUP);
    line("saw before each request (median), \"turnaround\": the slave's, from the request's last");
    line("byte at the slave to its answer's first on the line (median); relay's own lateness per");
    line("answer %.3f ms median, %.3f ms p90.", stats_of(rows[1].x.late).median * 1e3,
         stats_of(rows[1].x.late).p90 * 1e3);
    print_rows("paced." + std::to_string(f.baud) + ".read", rows, f);
    // Row 1 is ours. These are the gaps the relay saw on the line, not the delay the link meant to
    // keep.
    const Stats sil = stats_of(rows[1].x.silences);
    line("silence the link kept before a request: median %.3f ms, min %.3f ms, max %.3f ms;",
         sil.median * 1e3, sil.min * 1e3, sil.max * 1e3);
    // The minimum is judged, not the median: the framing needs the silence before every request,
    // and a single short gap would be hidden by a good median.
    line("the framing needs %.3f ms: median %+.3f ms from it; at least that much: %s",
         f.silence_s() * 1e3, (sil.median - f.silence_s()) * 1e3,
         floor_verdict(sil.min, f.silence_s(), wake_lateness_s()).c_str());
    // The opposite bound: a median more than 0.2 ms above the required silence is time wasted on
    // each request.
    line("the silence goal, within 0.2 ms of it (median): %s",
         within_verdict(sil.median, f.silence_s() + 0.2e-3, noise_of(rows[1].x.silences)).c_str());
    result("paced." + std::to_string(f.baud) + ".silence.median_ms", sil.median * 1e3, "ms");
    result("paced." + std::to_string(f.baud) + ".relay_late.median_ms",
           stats_of(rows[1].x.late).median * 1e3, "ms");
}

void probe(Line &wire, const Wire &f, const Sizes &n) {
    heading("P2. A probe at " + std::to_string(f.baud) +
            " baud: a fresh client opens, reads one register, closes");
    std::vector<Row> rows;
    // Unlike in one_read(), the client is built inside op, so opening and closing the port are
    // part of each sample.
    const auto run = [&](const char *who, const std::function<bool()> &op) {
        const double t0 = monotonic_s();
        std::vector<double> s = timed(n.probes, op, who);
        rows.push_back({who, stats_of(s), s, exchanges_between(wire, t0, monotonic_s(), f)});
    };
    // The destructor closes the port before the call returns to timed(), so the close is timed
    // here as well.
    run("bare libmodbus", [&] {
        Bare bare(wire.port(), f.baud);
        return bare.read();
    });
    run("ModbusRTU (ours)", [&] {
        LinkSettings probe_cfg;
        probe_cfg.port = wire.port().toStdString();
        probe_cfg.baudrate = f.baud;
        // A probe is given up after 0.4 s with no second try, the figures search() counts on for
        // each baud rate that stays silent.
        probe_cfg.timeout = 0.4;
        probe_cfg.retries = 0;
        ModbusRTU probe(probe_cfg);
        if (!probe.connect())
            return false;
        const RegisterResult r = probe.read_register(0);
        // Closed before the result is returned, so the port is free for the next probe. r stays
        // valid, being a result held here.
        probe.close();
        return !r.error && r.value;
    });
    line("%d probes each; the search's parameters (0.4 s, no retry) for ours.", n.probes);
    print_rows("paced." + std::to_string(f.baud) + ".probe", rows, f);
}

void window_ops(Line &wire, const Wire &f, const Sizes &n) {
    heading("P3. The window at " + std::to_string(f.baud) +
            " baud: read_all to the filled fields, save_all to its message");
    std::vector<Row> rows_read, rows_save;
    // The window lives only in the inner block: its frames are captured there, and the block must
    // end before the bare client opens the same port.
    QList<QByteArray> read_frames, save_frames;
    {
        auto w = window_on(config_at(f.baud), {{wire.port(), "paced line"}});
        connect_window(*w);
        // One operation lasts from the call to the moment the status line shows the closing
        // message, with events pumped meanwhile. The round before left that same message, so this
        // relies on start() replacing it before it returns.
        const auto op = [&](const std::function<void()> &start, const QString &done,
                            std::vector<Row> &rows, QList<QByteArray> &frames, int count) {
            const double t0 = monotonic_s();
            std::vector<double> s = timed(
                count,
                [&] {
                    start();
                    return pump_until([&] { return status_of(*w) == done; }, 10000);
                },
                qPrintable(done));
            Exchanges x = exchanges_between(wire, t0, monotonic_s(), f);
            // The frames cover the warm-up too, hence the sum: 90 requests over 40 + 5 rounds are
            // 2 each. The integer division drops a remainder, so a few extra requests do not
            // change the count.
            const int per_op = x.count / (count + WARMUP);
            // The last per_op requests, which are those of the final round. They are what the bare
            // client replays.
            frames = x.requests.mid(x.requests.size() - per_op);
            rows.push_back({"window (ours)", stats_of(s), s, x, per_op});
        };
        op([&] { w->read_all(); }, READ_DONE, rows_read, read_frames, n.read_alls);
        op([&] { w->save_all(); }, SAVED, rows_save, save_frames, n.saves);
    }
    // The same frames by bare libmodbus, on the same line, once the window has let it go.
    const auto bare = [&](const QList<QByteArray> &frames, std::vector<Row> &rows, int count) {
        // Opened before t0 and kept for all rounds, as the window keeps its connection, so opening
        // the port is in neither figure.
        Bare b(wire.port(), f.baud);
        const double t0 = monotonic_s();
        std::vector<double> s = timed(
            count, [&] { return b.replay(frames); }, "replay");
        Exchanges x = exchanges_between(wire, t0, monotonic_s(), f);
        // Inserted at the front so that it becomes the anchor and the window's row moves to index
        // 1, as print_rows() expects. After this, back() is still the window's row.
        rows.insert(rows.begin(), {"bare libmodbus", stats_of(s), s, x, int(frames.size())});
    };
    bare(read_frames, rows_read, n.read_alls);
    bare(save_frames, rows_save, n.saves);
    line("read_all: %d times, %d exchanges each; bare libmodbus sends the same %d request frames",
         n.read_alls, rows_read.back().per_op, int(read_frames.size()));
    line("back to back (its figure is the floor of this stack: it keeps no silence).");
    print_rows("paced." + std::to_string(f.baud) + ".read_all", rows_read, f);
    line("save_all: %d times, %d exchanges each, the same way.", n.saves, rows_save.back().per_op);
    print_rows("paced." + std::to_string(f.baud) + ".save", rows_save, f);
}

void search(const Wire &f, const Sizes &n) {
    heading("P4. The search, one port, the transmitter at " + std::to_string(f.baud) +
            " baud, 9600 chosen");
    // A line of its own, whose device hears just this baud rate; on the line the other
    // measurements use, the first probe would be answered at any rate.
    Line wire(f.baud);
    // The order the limit assumes: the chosen rate first, then the others upwards. The index of
    // the device's rate is the number of probes that go unanswered before it: 0 for 9600, 7 for
    // 115200. If the window tried them in another order, the limit would be wrong.
    const std::vector<int> order = {9600, 1200, 2400, 4800, 19200, 38400, 57600, 115200};
    const int silent = int(std::find(order.begin(), order.end(), f.baud) - order.begin());
    std::vector<double> walls;
    Exchanges found;
    for (int i = 0; i < n.searches; ++i) {
        auto w = window_on(config_at(9600), {{wire.port(), "paced line"}});
        const double t0 = monotonic_s();
        w->detect_transmitter();
        // Waits for either ending, so a search that finds nothing is reported at once below with
        // its message, and the 30 s are only for one that never ends.
        if (!pump_until(
                [&] { return status_of(*w).startsWith(DETECTED) || status_of(*w) == NOT_FOUND; },
                30000))
            fail("the search did not end: " + status_of(*w));
        const double t1 = monotonic_s();
        // The rate shown in the window must be the device's as well: a find at another rate would
        // have skipped some of the silent probes and given a time that is too short.
        if (!status_of(*w).startsWith(DETECTED) ||
            w->ui().get<QComboBox>("com_baud")->currentText() != QString::number(f.baud))
            fail("the search ended with: " + status_of(*w));
        walls.push_back(t1 - t0);
        const Exchanges x = exchanges_between(wire, t0, t1, f);
        // Only answered probes have a turnaround, so the silent ones add nothing here. The frames'
        // own limit is not used, because the waits for silent probes are not wire time.
        found.turnarounds.insert(found.turnarounds.end(), x.turnarounds.begin(),
                                 x.turnarounds.end());
        pump_for(100);
    }
    const Stats s = stats_of(walls);
    const double ta = stats_of(found.turnarounds).median;
    // At 115200 baud the 7 silent probes alone come to 7 x 0.45 = 3.15 s, against which the
    // exchange of 8 and 7 bytes is tiny. At 9600 there are none, and the exchange is the whole
    // limit.
    const double limit = silent * 0.45 + f.exchange_s(8, 7);
    const double goal = 1.05 * limit + ta;
    line("%d searches from detect_transmitter() to \"%s ...\"; the device hears only %d baud,",
         n.searches, qPrintable(DETECTED), f.baud);
    line("so %d probes go unanswered first (0.4 s timeout + 0.05 s pause each, by design).",
         silent);
    line("median %.4f s, max %.4f s; limit %d x 0.45 s + one exchange %.3f ms = %.4f s: %s",
         s.median, s.max, silent, f.exchange_s(8, 7) * 1e3, limit,
         ratio_text(s.median, limit + ta).c_str());
    // Two waits for each silent probe, its timeout and its pause, go into the noise: 14 at 115200
    // baud, none at 9600.
    line("goal <= 1.05 x limit + turnaround (%.3f ms) = %.4f s: %s", ta * 1e3, goal,
         within_verdict(s.median, goal, noise_with_waits(walls, 2 * silent)).c_str());
    const std::string k = "paced." + std::to_string(f.baud) + ".search";
    result(k + ".median_s", s.median, "s");
    result(k + ".limit_s", limit, "s");
    result(k + ".ratio_to_goal", s.median / goal, "x");
}

} // namespace

int main(int argc, char **argv) {
    // Has to come before QApplication, which picks its platform plugin when it is constructed.
    offscreen_unless_told();
    QApplication app(argc, argv);
    set_bench_name("bench_paced");
    Sizes n;
    if (app.arguments().contains(QStringLiteral("--quick")))
        n = {40, 8, 8, 5, 1};
    // Asked before anything is measured, so a missing requirement ends the run at once with its
    // reason.
    const QString missing = SlaveFixture::missing();
    if (!missing.isEmpty())
        fail(missing);
    for (const int baud : {9600, 115200}) {
        Wire f;
        f.baud = baud;
        {
            // Shared by the three measurements, one after the other. The braces take it down
            // before search() starts its own line.
            Line wire;
            one_read(wire, f, n);
            probe(wire, f, n);
            window_ops(wire, f, n);
        }
        search(f, n);
    }
    // Runs once, after the last window is gone, as both window_ops() and search() create windows
    // from a configuration.
    remove_config();
    return 0;
}
