// The window's operations end to end against a pymodbus slave: how long a read takes to fill the
// fields, how long the GUI thread is ever kept from its event loop, and how long a search takes.
//
//   bench_window [--quick] [--gaps-only]
//   bench_window --shots DIR [--against REF_DIR]
//
// --shots draws the window as the operator first sees it, in each language, with the program's
// look (Fusion, resources/style.qss, the logo and its copies), and saves it to DIR as
// window-<lang>.png with its tab order in window-<lang>.txt. With --against each is compared
// pixel by pixel with REF_DIR's, made by another commit's build (bench/side-by-side builds one
// in its work tree): the exit code is 1 when any differs. QT_SCALE_FACTOR gives other scales.

#include "window_support.h"

#include "link/modbus_client.h"
#include "window/serial_worker.h"

#include "app/startup.h"
#include "texts/catalogue.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

namespace {

// Times a real MainWindow against slave processes, or draws it and compares the pictures; main()
// takes one path or the other by the presence of --shots. The timed path first reads the registers
// without a window, by bare libmodbus and by the link, then gives the same slave to one connected
// window for sections 3 and 4. Section 4 ends with that window disconnected and its poll timer
// stopped, so nothing that needs a live link may follow it there. The search uses silent slaves of
// its own and a new window for each round.
const QByteArray CONFIG = R"({
  "baudrate": 9600, "timeout": 0.5,
  "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0},
  "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3},
  "min_scale": 10, "max_scale": 10
})";

// Compared whole with the window's status text, so it has to match letter for letter: any other
// wording ends the search section with a failure.
const QString NOT_FOUND =
    QStringLiteral("Transmissor nao encontrado. Selecione a porta manualmente.");
// Held against the gaps without CPU wait, and strictly: a gap of exactly 20 ms misses the goal.
constexpr double GAP_GOAL_MS = 20;

// The defaults are the full run. main() replaces them for --quick with a braced list in field
// order, so moving one int past another would still compile and quietly swap their meanings.
struct Sizes {
    int reads = 200;
    // Cycles for each of the three operations in gui_gaps, so 300 makes 900 in all.
    int gui_cycles = 300;
    int toggles = 20;
    // One row of the search table for each count, with that many slaves running at once. The goal
    // is stated for up to 16 ports only.
    std::vector<int> search_ports = {1, 2, 4, 8, 16};
    int search_rounds = 2;
};

// The search's goal (one of the wire-limit goals) for any number of silent ports up to 16:
// 1.05 x one port's eight probes.
constexpr double SEARCH_GOAL_S = 1.05 * 8 * 0.45;

// read_all's four exchanges by bare libmodbus on the same slave, one after another: the floor
// of this stack (it keeps no silence between frames, which a real line needs).
std::vector<double> bare_read_all(const QString &port, int count) {
    modbus_t *ctx = modbus_new_rtu(port.toLocal8Bit().constData(), 9600, 'N', 8, 1);
    // The chain stops at the first failure, so a null context never reaches the calls after it.
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0)
        fail("libmodbus cannot open " + port);
    // Seconds and microseconds: 0.5 s, the same timeout as in CONFIG.
    modbus_set_response_timeout(ctx, 0, 500000);
    std::vector<double> out;
    // The first ten rounds are run but not recorded, so that start-up costs stay out of the
    // figures: a count of 200 makes 210 rounds and returns 200 samples.
    for (int i = 0; i < count + 10; ++i) {
        uint16_t w[4] = {};
        const double t0 = monotonic_s();
        // Each call returns the number of registers read, so anything but 1 is a failure. The
        // order is that of the window's read: three holding registers, then the input register.
        const bool good = modbus_read_registers(ctx, 0, 1, &w[0]) == 1 &&
                          modbus_read_registers(ctx, 1, 1, &w[1]) == 1 &&
                          modbus_read_registers(ctx, 2, 1, &w[2]) == 1 &&
                          modbus_read_input_registers(ctx, 0, 1, &w[3]) == 1;
        if (!good)
            fail("bare libmodbus: a read of read_all's registers failed");
        if (i >= 10)
            out.push_back(monotonic_s() - t0);
    }
    // The port is given back here, before the link and then the window open it in their turn.
    modbus_close(ctx);
    modbus_free(ctx);
    return out;
}

// The same four exchanges by the link alone, as the connection builds it: what the window's own
// path is measured against (the read goal wants the window within 1.05x of it). Back to back, each
// first read waits out the silence after the last answer; with `idle_ms` before each group the
// line is idle at the first read, as it is for the window's.
std::vector<double> link_read_all(const QString &port, int count, int idle_ms = 0) {
    // Only the port is given; the other settings stay at their defaults, which is what makes this
    // the link as the connection builds it.
    ModbusRTU link(LinkSettings{port.toStdString()});
    if (!link.connect())
        fail("ModbusRTU cannot open " + port);
    std::vector<double> out;
    for (int i = 0; i < count + 10; ++i) {
        if (idle_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
        // Taken after the sleep, so the idle time before a group is never part of its figure.
        const double t0 = monotonic_s();
        const bool good = !link.read_register(0).error && !link.read_register(1).error &&
                          !link.read_register(2).error && !link.read_input_register(0).error;
        if (!good)
            fail("the link: a read of read_all's registers failed");
        if (i >= 10)
            out.push_back(monotonic_s() - t0);
    }
    return out;
}

// Splits each read into parts by setting the window's own times beside the slave's log. That works
// because both come from the same monotonic clock and can be subtracted from each other.
void read_all_time(SlaveFixture &slave, MainWindow &w, const Sizes &n, const Stats &bare,
                   const Stats &own, const Stats &own_idle) {
    heading("3. read_all in the window: from the call to the filled fields");
    // The parts add up to the total. With the call at 0 ms, requests starting at 1, 4, 7 and 10,
    // answers at 3, 6, 9 and 12 and the fields filled at 13: lead 1, exchanges 4 x 2 = 8, between
    // 3 / 3 = 1, tail 1, and 1 + 8 + 3 x 1 + 1 = 13.
    std::vector<double> total, exchanges, lead, between, tail;
    for (int i = 0; i < n.reads; ++i) {
        // Parsing the log takes time that grows with it, so it is done before the clock starts,
        // and again only after t1 has been taken.
        const int before = slave.requests().size();
        const double t0 = monotonic_s();
        run_op(
            w, [&] { w.read_all(); }, [&] { return status_of(w) == READ_DONE; }, "read_all");
        const double t1 = monotonic_s();
        // The slave logs an exchange just after answering it, so the window can be done before the
        // fourth line is there.
        if (!slave.wait_for_requests(before + 4, 5000))
            fail("the slave did not log four exchanges");
        const auto log = slave.requests().mid(before);
        // Exactly four: a retry or a poll among them would shift the indexes, and the parts below
        // would be worked out from the wrong exchanges.
        if (log.size() != 4 || log[3].function != 4)
            fail(QStringLiteral("expected FC3 x 3 + FC4, the slave logged %1").arg(log.size()));
        double sum = 0, gaps = 0;
        for (int k = 0; k < 4; ++k) {
            sum += log[k].t - log[k].start;
            if (k > 0)
                gaps += log[k].start - log[k - 1].t;
        }
        total.push_back(t1 - t0);
        exchanges.push_back(sum);
        lead.push_back(log[0].start - t0);
        between.push_back(gaps / 3);
        tail.push_back(t1 - log[3].t);
    }
    // Every median is taken on its own, so the medians of the parts need not add up to the median
    // of the total.
    const Stats t = stats_of(total), x = stats_of(exchanges);
    line("%d reads, connection link (timeout 0.5 s) on a socat pair, polls stopped.", n.reads);
    line("read_all -> \"%s\": median %.3f ms, p90 %.3f ms", qPrintable(READ_DONE), t.median * 1e3,
         t.p90 * 1e3);
    line("its four exchanges as the slave logs them (request in to answer out), summed:");
    line("  median %.3f ms, p90 %.3f ms", x.median * 1e3, x.p90 * 1e3);
    line("four bare libmodbus reads of the same registers, same slave, same run (before the");
    line("window connected): median %.3f ms, p90 %.3f ms", bare.median * 1e3, bare.p90 * 1e3);
    line("ratio window / four bare reads (median): %s; window / the exchanges as logged: %s",
         ratio_text(t.median, bare.median).c_str(), ratio_text(t.median, x.median).c_str());
    result("read_all.median_ms", t.median * 1e3, "ms");
    result("read_all.bare_four_reads_ms", bare.median * 1e3, "ms");
    result("read_all.ratio_to_bare", t.median / bare.median, "x");
    line("the link alone, the same four reads (ModbusRTU, 0.5 s, 1 retry), same slave, before");
    line("the window connected: median %.3f ms, p90 %.3f ms", own.median * 1e3, own.p90 * 1e3);
    // The ceiling comes from the link's median, the noise from the window's samples. With a link
    // median of 10 ms and a noise of 0.3 ms the goal is missed only above 10.5 + 0.3 = 10.8 ms.
    line("window / the link's own time: %s; read goal, within 1.05x of it: %s",
         ratio_text(t.median, own.median).c_str(),
         within_verdict(t.median, 1.05 * own.median, noise_of(total)).c_str());
    result("read_all.link_four_reads_ms", own.median * 1e3, "ms");
    result("read_all.ratio_to_link", t.median / own.median, "x");
    line("those four reads back to back wait out a silence before the first; from an idle line");
    line("(10 ms before each group), as the window's reads start: median %.3f ms, p90 %.3f ms",
         own_idle.median * 1e3, own_idle.p90 * 1e3);
    line("window / the link's own time from an idle line: %s; within 1.05x: %s",
         ratio_text(t.median, own_idle.median).c_str(),
         within_verdict(t.median, 1.05 * own_idle.median, noise_of(total)).c_str());
    result("read_all.link_four_reads_idle_ms", own_idle.median * 1e3, "ms");
    result("read_all.ratio_to_link_idle", t.median / own_idle.median, "x");
    line("where the rest goes (medians): call to first request byte %.3f ms (worker thread",
         stats_of(lead).median * 1e3);
    line("start), answer to next request %.3f ms (x3), last answer to filled fields %.3f ms",
         stats_of(between).median * 1e3, stats_of(tail).median * 1e3);
}

// Prints one row under the column heads written by gui_gaps, so the widths of the two formats have
// to stay in step. The key becomes part of the result names, as in gaps.poll_device.max_ms.
void report_gaps(const char *what, const GapMeter &m, const char *key) {
    const Stats g = stats_of(m.gaps_ms());
    line("%-18s %7.2f %7.2f %7.2f %7zu  %s", what, g.max, g.p99, m.max_own_ms(), g.n,
         verdict(m.max_own_ms() < GAP_GOAL_MS));
    result(std::string("gaps.") + key + ".max_ms", g.max, "ms");
    result(std::string("gaps.") + key + ".own_max_ms", m.max_own_ms(), "ms");
}

// Runs from the mildest case to the harshest: plain operations, then closing and reopening an idle
// link, then closing during an exchange. The longest gaps are carried through to the verdict at
// the end; the toggles in the middle are timed as calls and do not enter it.
void gui_gaps(SlaveFixture &slave, MainWindow &w, const Sizes &n) {
    heading("4. GUI responsiveness: the longest stretch without a turn of the event loop");
    line("A 1 ms timer on the GUI thread; goal: every gap under %.0f ms. \"own\" leaves out",
         GAP_GOAL_MS);
    line("the time the thread stood runnable but waited for a CPU (the kernel's schedstat):");
    line("that part is other work on the machine, not the program.");
    line("%-18s %7s %7s %7s %7s", "ms:", "max", "p99", "own max", "turns");
    GapMeter meter;
    double longest = 0, longest_own = 0;
    // Measures one operation over all its cycles and raises the running maxima. The name passed in
    // serves as the row's label and as the result key, so changing it also renames the
    // machine-readable figures.
    const auto cycles = [&](const char *what, const std::function<void()> &op,
                            const std::function<bool()> &done) {
        meter.start();
        for (int i = 0; i < n.gui_cycles; ++i)
            run_op(w, op, done, what);
        meter.stop();
        report_gaps(qPrintable(QStringLiteral("%1 %2").arg(n.gui_cycles).arg(what)), meter, what);
        longest = std::max(longest, meter.max_ms());
        longest_own = std::max(longest_own, meter.max_own_ms());
    };
    cycles(
        "read_all", [&] { w.read_all(); }, [&] { return status_of(w) == READ_DONE; });
    cycles(
        "save_all", [&] { w.save_all(); }, [&] { return status_of(w) == SAVED; });
    // The end of a poll is read from the polling flag, where the two operations above go by the
    // status text.
    cycles(
        "poll_device", [&] { seams(w).poll_device(); }, [&] { return !seams(w).polling; });

    // The operator's own port: Connect starts the open on a worker, Disconnect never waits.
    std::vector<double> open, close;
    // The window comes in connected, so each round closes first and then reopens. It goes on only
    // when the link is open and the read on connecting is done, so the next close meets an idle
    // link.
    for (int i = 0; i < n.toggles; ++i) {
        double t0 = monotonic_s();
        w.toggle_connect();
        close.push_back(monotonic_s() - t0);
        // No events are pumped between the call and this test, so the link has to be closed by the
        // time toggle_connect() returns.
        if (w.link_open())
            fail("disconnecting failed");
        // Only the call is timed; the worker's opening of the port falls in the waits below,
        // outside the figure.
        t0 = monotonic_s();
        w.toggle_connect();
        open.push_back(monotonic_s() - t0);
        if (!pump_until([&] { return w.link_open(); }, 10000) ||
            !pump_until([&] { return status_of(w) == READ_DONE; }, 10000))
            fail("reconnecting failed: " + status_of(w));
    }
    const Stats o = stats_of(open), c = stats_of(close);
    line("toggle_connect, the call on the GUI thread, %d times each:", n.toggles);
    line("  open (starting the open's worker)      median %.3f ms, max %.3f ms", o.median * 1e3,
         o.max * 1e3);
    line("  close, link idle                       median %.3f ms, max %.3f ms", c.median * 1e3,
         c.max * 1e3);

    // Closing while an exchange waits for a silent device: close() takes the link's lock.
    seams(w).poll_timer->stop();
    // A silent slave still logs the request but does not answer it, which keeps the read inside
    // its exchange until the timeout.
    slave.set_silent(true);
    // The log's size, not requests(): parsing thousands of logged lines on the GUI thread
    // would be a stall of the benchmark's own inside the one it measures.
    const qint64 before = slave.log_bytes();
    meter.start();
    const double started = monotonic_s();
    w.read_all();
    // Growth of the log proves that the request has reached the slave. Without this wait the
    // disconnect could come before the exchange had begun and measure an idle close.
    if (!pump_until([&] { return slave.log_bytes() > before; }, 5000))
        fail("the read sent nothing");
    const double t0 = monotonic_s();
    w.toggle_connect();
    const double held = monotonic_s() - t0;
    // A gap is seen only when the meter's timer gets its next turn, so events must run again after
    // the held call and before stop(), or the stall itself would go unrecorded.
    pump_until([&] { return !seams(w).busy; }, 5000);
    pump_for(50);
    meter.stop();
    slave.set_silent(false);
    line("  Disconnect while a read waits on a silent device: the call held the GUI thread");
    // Both times count from the meter's start, so their difference places the gap relative to the
    // call: a gap ending at 530 ms with the call made at 30 ms prints +500.0. A negative value is
    // a gap that ended before the call.
    line("  %.1f ms; longest gap around it %.2f ms (own %.2f ms), at %+.1f ms from the call",
         held * 1e3, meter.max_ms(), meter.max_own_ms(), meter.max_at_ms() - (t0 - started) * 1e3);
    result("gaps.disconnect_in_exchange.call_ms", held * 1e3, "ms");
    result("gaps.disconnect_in_exchange.max_ms", meter.max_ms(), "ms");
    longest = std::max(longest, meter.max_ms());
    longest_own = std::max(longest_own, meter.max_own_ms());
    line("longest GUI stall of all of the above, Disconnect during an exchange included:");
    line("  %.2f ms (own %.2f ms): %s", longest, longest_own, verdict(longest_own < GAP_GOAL_MS));
    result("gaps.longest_ms", longest, "ms");
    result("gaps.longest_own_ms", longest_own, "ms");
}

// The slaves of one port count serve all its rounds, while the window, the meter and the receiver
// are new in each. Wall times are kept for every round; of the gaps and the call time only the
// worst is kept.
void search(const Sizes &n) {
    heading("5. Search over silent ports (and 4. GUI gaps during it)");
    line("Own-pty slaves with --silent; every port at 9600, then the other 7 rates. %d round(s)",
         n.search_rounds);
    line("per count, from detect_transmitter() to the search's thread ending, the outcome shown.");
    line("The search's goal: within 1.05 x 8 x 0.45 = %.2f s for any count up to 16; for",
         SEARCH_GOAL_S);
    line("reference the one-port-after-another floor, ports x 8 x 0.45 s.");
    line("%-6s %9s %9s %8s %9s %7s %16s  %s", "ports", "median s", "max s", "floor s", "vs floor",
         "probes", "gap / own ms", "vs goal");
    for (const int ports : n.search_ports) {
        std::vector<std::unique_ptr<SlaveFixture>> slaves;
        QVector<PortInfo> list;
        for (int i = 0; i < ports; ++i) {
            auto s = std::make_unique<SlaveFixture>();
            SlaveOptions o;
            o.own_pty = true;
            o.silent = true;
            if (!s->start(o))
                fail(s->error());
            // The port is read before the move, which leaves s null.
            list.push_back({s->port(), "USB serial"});
            slaves.push_back(std::move(s));
        }
        std::vector<double> walls;
        double gap = 0, own = 0, call = 0, gap_at = 0;
        for (int round = 0; round < n.search_rounds; ++round) {
            auto w = window_on(CONFIG, list);
            GapMeter meter;
            // The context of the connection below, which ends with it. It is declared after the
            // window and so destroyed before it: a worker that went only with the window could not
            // call the lambda once this round's variables are gone.
            QObject receiver;
            double ended = 0;
            meter.start();
            const double t0 = monotonic_s();
            w->detect_transmitter();
            call = std::max(call, monotonic_s() - t0);
            // Taken before any event is pumped, so null here means that no search was started.
            // Later the pointer turns null by itself when the worker is deleted.
            const QPointer<SerialWorker> job = seams(*w).worker;
            if (!job)
                fail("no search was started");
            // The worker goes right after the outcome's own delivery: the window has it then.
            QObject::connect(job.data(), &QObject::destroyed, &receiver,
                             [&] { ended = monotonic_s(); });
            // Allows the time of a search that goes port after port, plus 20 s: for 4 ports 14.4 +
            // 20 = 34.4 s. A slow search is therefore still measured, and only one that hangs
            // fails.
            if (!pump_until([&] { return ended > 0 || !job; },
                            int(8 * ports * 0.45 * 1000) + 20000))
                fail("the search did not end");
            if (ended == 0)
                ended = monotonic_s();
            pump_for(20);
            meter.stop();
            if (status_of(*w) != NOT_FOUND)
                fail("the search ended with: " + status_of(*w));
            walls.push_back(ended - t0);
            // Must come before the maximum is raised on the next line; after it the comparison
            // could never hold, and the place of the gap would stay at 0.
            if (meter.max_ms() > gap)
                gap_at = meter.max_at_ms() * 1e-3;
            gap = std::max(gap, meter.max_ms());
            own = std::max(own, meter.max_own_ms());
        }
        // Requests logged by all the slaves over all the rounds: 2 ports in 2 rounds give 32 if
        // each port is probed once at each of the 8 rates.
        int probes = 0;
        for (const auto &s : slaves)
            probes += s->requests().size();
        const Stats st = stats_of(walls);
        // The time of one port after another, for reference and not the goal. For 4 ports it is
        // 14.4 s, so a search that takes 3.6 s shows as 0.25x.
        const double floor = 8 * ports * 0.45;
        // Along the critical path of any search: 8 rates, a timeout and a pause at each.
        line("%-6d %9.3f %9.3f %8.2f %9s %7d %7.2f / %5.2f  %s", ports, st.median, st.max, floor,
             ratio_text(st.median, floor).c_str(), probes, gap, own,
             within_verdict(st.median, SEARCH_GOAL_S, noise_with_waits(walls, 16)).c_str());
        line("%-6s GUI gaps during it: %s (the longest ended %.3f s in; detect_transmitter() took "
             "%.2f ms)",
             "", verdict(own < GAP_GOAL_MS), gap_at, call * 1e3);
        const std::string k = "search." + std::to_string(ports) + "_silent";
        result(k + ".median_s", st.median, "s");
        result(k + ".gap_max_ms", gap, "ms");
    }
}

// The window's widgets that take the focus by Tab, in the order Tab visits them.
QStringList tab_order(MainWindow &w) {
    // The window's table turned round, from widget to key, so that the walk below can look up a
    // widget it meets.
    std::map<QWidget *, QString> keys;
    for (const QString &key : w.ui().keys())
        keys[w.ui()[key]] = key;
    QStringList order;
    QWidget *x = &w;
    // The focus chain is a ring, so the walk from the window comes back to it and ends there; the
    // window itself is tested last.
    do {
        x = x->nextInFocusChain();
        if ((x->focusPolicy() & Qt::TabFocus) && x->isVisibleTo(&w)) {
            // Climbs to the nearest ancestor that has a key, so a nameless inner part of a
            // compound widget is still reported under the one it belongs to; a dash means that
            // none was found.
            QWidget *owner = x;
            while (owner && !keys.count(owner))
                owner = owner->parentWidget();
            const QRect at(x->mapTo(&w, QPoint(0, 0)), x->size());
            // Place and size are part of the line, so a widget that only moved also makes the text
            // differ from the reference.
            order << QStringLiteral("%1 %2 (%3) %4,%5 %6x%7")
                         .arg(QString::fromLatin1(x->metaObject()->className()), x->objectName(),
                              owner ? keys[owner] : QStringLiteral("-"))
                         .arg(at.x())
                         .arg(at.y())
                         .arg(at.width())
                         .arg(at.height());
        }
    } while (x != &w);
    return order;
}

// How many pixels of `a` and `b` differ; the first one's place in `first`. Every pixel when the
// sizes differ.
long long differing_pixels(const QImage &a, const QImage &b, QPoint &first) {
    // At least 1, so that an empty image never passes for equal to one of another size. The point
    // is left as the caller set it.
    if (a.size() != b.size())
        return qMax(1LL, qlonglong(a.width()) * a.height());
    // One common 32-bit format makes each pixel a single QRgb, so images stored in different
    // formats can be compared. Alpha counts as well.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    long long n = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        // The counter is raised only at a differing pixel, because && stops before it otherwise,
        // and its old value of 0 marks the first one.
        for (int col = 0; col < x.width(); ++col)
            if (p[col] != q[col] && n++ == 0)
                first = QPoint(col, row);
    }
    return n;
}

// Returns the exit code: 1 when at least one language differs from its reference or has none,
// otherwise 0, as always without a reference directory.
int shots(const QString &dir, const QString &against) {
    if (!QDir().mkpath(dir))
        fail("cannot make " + dir);
    // The program's logo and whatever copies of it this tree ships, where the window looks.
    const QDir resources(QStringLiteral(BENCH_DIR "/../resources"));
    const QDir app(QString::fromStdString(APP_DIR));
    // Remembers each copy made, so that exactly these are deleted again at the end.
    QStringList placed;
    for (const QString &name : resources.entryList(
             {QStringLiteral("logo.png"), QStringLiteral("logo.*px.*")}, QDir::Files)) {
        // QFile::copy() does not overwrite, so a file of that name has to go first. The result is
        // not looked at, since there may be none.
        QFile::remove(app.filePath(name));
        if (!QFile::copy(resources.filePath(name), app.filePath(name)))
            fail("cannot copy " + resources.filePath(name));
        placed << app.filePath(name);
    }
    const ProgramLook look;
    if (!look.ok())
        fail(QStringLiteral("no resources/style.qss"));
    // A fixed list in place of the machine's real ports, so the picture does not depend on where
    // it is taken.
    const QVector<PortInfo> ports = {{"/dev/ttyS0", "ttyS0"}, {"/dev/ttyUSB0", "USB serial"}};
    int differing = 0;
    for (size_t i = 0; i < LANGUAGES.size(); ++i) {
        const QString lang = QString::fromLatin1(LANGUAGES[i].code);
        auto w = make_window(CONFIG, ports);
        // Stopped before the first event is pumped, so it cannot fire and change the status while
        // the picture is being made.
        seams(*w).search_start->stop();
        // Chosen as the operator chooses it.
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(int(i));
        w->show();
        // The window handle is null until the native window exists, hence the test before asking
        // whether it is exposed.
        if (!pump_until([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 5000))
            fail("the window was not shown");
        pump_for(300);
        // The image is in device pixels and grows with the pixel ratio, so a reference has to be
        // taken at the same scale; otherwise the sizes differ and every pixel counts.
        const QImage image = w->grab().toImage();
        const QString png = QDir(dir).filePath("window-" + lang + ".png");
        const QString txt = QDir(dir).filePath("window-" + lang + ".txt");
        const QByteArray order = tab_order(*w).join('\n').toUtf8() + '\n';
        QFile text(txt);
        // Written before the reference is read, so the two directories have to be different ones:
        // with the same one each shot would be compared with itself.
        if (!image.save(png) || !text.open(QIODevice::WriteOnly) || text.write(order) < 0)
            fail("cannot write " + png + " or " + txt);
        text.close();
        line("%s: %dx%d at a pixel ratio of %.4f", qPrintable(png), image.width(), image.height(),
             w->devicePixelRatioF());
        if (against.isEmpty())
            continue;
        const QImage reference(QDir(against).filePath("window-" + lang + ".png"));
        QFile ref_text(QDir(against).filePath("window-" + lang + ".txt"));
        // A missing text reads as empty, which never equals the order, since that ends in at least
        // a newline.
        const QByteArray ref_order = ref_text.open(QIODevice::ReadOnly) ? ref_text.readAll() : "";
        QPoint first;
        // -1 marks a reference that could not be loaded and keeps it apart from 0, no difference.
        const long long n = reference.isNull() ? -1 : differing_pixels(image, reference, first);
        if (n == 0 && order == ref_order) {
            line("  the same, pixel by pixel and in its tab order, as %s", qPrintable(against));
            continue;
        }
        // Counted once for each language, even when both the picture and the tab order differ.
        ++differing;
        if (n < 0)
            line("  no reference image in %s", qPrintable(against));
        else if (n > 0)
            line("  DIFFERS from %s: %lld pixels (%dx%d there), the first at %d,%d",
                 qPrintable(against), n, reference.width(), reference.height(), first.x(),
                 first.y());
        if (order != ref_order)
            line("  DIFFERS from %s in its tab order", qPrintable(against));
    }
    for (const QString &path : placed)
        QFile::remove(path);
    remove_config();
    return differing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    offscreen_unless_told();
    // The shots are of the window as the program draws it, at the display's own scale.
    if (std::any_of(argv, argv + argc, [](const char *a) { return qstrcmp(a, "--shots") == 0; }))
        enable_high_dpi();
    // Built only after the platform and the scaling are settled, since Qt takes these up when the
    // application is created. That is why --shots is looked for in the raw argv above.
    QApplication app(argc, argv);
    // The platform is part of the name, so figures taken offscreen and on a real display stay
    // apart in the results, as in bench_window.offscreen.
    set_bench_name("bench_window." + QGuiApplication::platformName().toStdString());
    Sizes n;
    if (app.arguments().contains(QStringLiteral("--quick")))
        n = {30, 50, 5, {1, 2}, 1};
    const QStringList args = app.arguments();
    // Index 0 is the program itself. A directory has to follow the option for this branch to be
    // taken; --against with nothing after it means no comparison.
    if (const int at = args.indexOf(QStringLiteral("--shots")); at > 0 && at + 1 < args.size()) {
        const int ref = args.indexOf(QStringLiteral("--against"));
        return shots(args[at + 1], ref > 0 && ref + 1 < args.size() ? args[ref + 1] : QString());
    }
    // Leaves section 4 alone: the baselines, the read times and the search are all skipped.
    const bool gaps_only = app.arguments().contains(QStringLiteral("--gaps-only"));
    const QString missing = SlaveFixture::missing();
    if (!missing.isEmpty())
        fail(missing);
    line("Qt platform: %s; a timed wait wakes up to %.3f ms late here",
         qPrintable(QGuiApplication::platformName()), wake_lateness_s() * 1e3);
    {
        // The block ends the window and then the slave before the search starts, so neither adds
        // load to its figures.
        SlaveFixture slave;
        if (!slave.start(transmitter_slave()))
            fail(slave.error());
        // With --gaps-only the three baselines stay all zero; nothing divides by them, because
        // read_all_time is skipped under the same flag.
        const Stats bare = gaps_only ? Stats{} : stats_of(bare_read_all(slave.port(), n.reads));
        const Stats own = gaps_only ? Stats{} : stats_of(link_read_all(slave.port(), n.reads));
        const Stats own_idle =
            gaps_only ? Stats{} : stats_of(link_read_all(slave.port(), n.reads, 10));
        auto w = window_on(CONFIG, {{slave.port(), "test slave"}});
        connect_window(*w);
        if (!gaps_only)
            read_all_time(slave, *w, n, bare, own, own_idle);
        gui_gaps(slave, *w, n);
    }
    if (!gaps_only)
        search(n);
    remove_config();
    return 0;
}
