// The window's operations end to end against a pymodbus slave: how long a read takes to fill the
// fields, how long the GUI thread is ever kept from its event loop, and how long a search takes.

#include "window_support.h"

#include "window/serial_worker.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

const QByteArray CONFIG = R"({
  "baudrate": 9600, "timeout": 0.5,
  "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0},
  "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3},
  "min_scale": 10, "max_scale": 10
})";

const QString NOT_FOUND =
    QStringLiteral("Transmissor nao encontrado. Selecione a porta manualmente.");
constexpr double GAP_GOAL_MS = 20;

struct Sizes {
    int reads = 200;
    int gui_cycles = 300;
    int toggles = 20;
    std::vector<int> search_ports = {1, 2, 3};
};

void read_all_time(SlaveFixture &slave, MainWindow &w, const Sizes &n) {
    heading("3. read_all in the window: from the call to the filled fields");
    std::vector<double> total, exchanges, lead, between, tail;
    for (int i = 0; i < n.reads; ++i) {
        const int before = slave.requests().size();
        const double t0 = monotonic_s();
        run_op(
            w, [&] { w.read_all(); }, [&] { return status_of(w) == READ_DONE; }, "read_all");
        const double t1 = monotonic_s();
        if (!slave.wait_for_requests(before + 4, 5000))
            fail("the slave did not log four exchanges");
        const auto log = slave.requests().mid(before);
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
    const Stats t = stats_of(total), x = stats_of(exchanges);
    line("%d reads, connection link (timeout 0.5 s) on a socat pair, polls stopped.", n.reads);
    line("read_all -> \"%s\": median %.3f ms, p90 %.3f ms", qPrintable(READ_DONE), t.median * 1e3,
         t.p90 * 1e3);
    line("its four exchanges as the slave logs them (request in to answer out), summed:");
    line("  median %.3f ms, p90 %.3f ms", x.median * 1e3, x.p90 * 1e3);
    line("ratio window / exchanges (median): %s", ratio_text(t.median, x.median).c_str());
    line("where the rest goes (medians): call to first request byte %.3f ms (worker thread",
         stats_of(lead).median * 1e3);
    line("start), answer to next request %.3f ms (x3), last answer to filled fields %.3f ms",
         stats_of(between).median * 1e3, stats_of(tail).median * 1e3);
}

void report_gaps(const char *what, const GapMeter &m) {
    const Stats g = stats_of(m.gaps_ms());
    line("%-18s %7.2f %7.2f %7.2f %7zu  %s", what, g.max, g.p99, m.max_own_ms(), g.n,
         verdict(m.max_own_ms() < GAP_GOAL_MS));
}

void gui_gaps(SlaveFixture &slave, MainWindow &w, const Sizes &n) {
    heading("4. GUI responsiveness: the longest stretch without a turn of the event loop");
    line("A 1 ms timer on the GUI thread; goal: every gap under %.0f ms. \"own\" leaves out",
         GAP_GOAL_MS);
    line("the time the thread stood runnable but waited for a CPU (the kernel's schedstat):");
    line("that part is other work on the machine, not the program.");
    line("%-18s %7s %7s %7s %7s", "ms:", "max", "p99", "own max", "turns");
    GapMeter meter;
    const auto cycles = [&](const char *what, const std::function<void()> &op,
                            const std::function<bool()> &done) {
        meter.start();
        for (int i = 0; i < n.gui_cycles; ++i)
            run_op(w, op, done, what);
        meter.stop();
        report_gaps(qPrintable(QStringLiteral("%1 %2").arg(n.gui_cycles).arg(what)), meter);
    };
    cycles(
        "read_all", [&] { w.read_all(); }, [&] { return status_of(w) == READ_DONE; });
    cycles(
        "save_all", [&] { w.save_all(); }, [&] { return status_of(w) == SAVED; });
    cycles(
        "poll_device", [&] { w.poll_device(); }, [&] { return !w.polling; });

    // The operator's own port: opening and closing it run on the GUI thread by design.
    std::vector<double> open, close;
    for (int i = 0; i < n.toggles; ++i) {
        double t0 = monotonic_s();
        w.toggle_connect();
        close.push_back(monotonic_s() - t0);
        if (w.link_open())
            fail("disconnecting failed");
        t0 = monotonic_s();
        w.toggle_connect();
        open.push_back(monotonic_s() - t0);
        if (!w.link_open() || !pump_until([&] { return status_of(w) == READ_DONE; }, 10000))
            fail("reconnecting failed: " + status_of(w));
    }
    const Stats o = stats_of(open), c = stats_of(close);
    line("toggle_connect, held on the GUI thread (allowed), %d times each:", n.toggles);
    line("  open (port + starting the first read)  median %.3f ms, max %.3f ms", o.median * 1e3,
         o.max * 1e3);
    line("  close, link idle                       median %.3f ms, max %.3f ms", c.median * 1e3,
         c.max * 1e3);

    // Closing while an exchange waits for a silent device: close() takes the link's lock.
    w.poll_timer->stop();
    slave.set_silent(true);
    const int before = slave.requests().size();
    w.read_all();
    if (!slave.wait_for_requests(before + 1, 5000))
        fail("the read sent nothing");
    const double t0 = monotonic_s();
    w.toggle_connect();
    const double held = monotonic_s() - t0;
    pump_until([&] { return !w.busy; }, 5000);
    slave.set_silent(false);
    line("  close while a read waits on a silent device: %.1f ms (up to one 0.5 s attempt)",
         held * 1e3);
}

void search(const Sizes &n) {
    heading("5. Search over silent ports (and 4. GUI gaps during it)");
    line("Own-pty slaves with --silent; every port at 9600, then the other 7 rates.");
    line("%-6s %9s %8s %7s %7s %-11s %17s", "ports", "wall s", "bound s", "ratio", "probes", "wall",
         "largest gap / own");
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
            list.push_back({s->port(), "USB serial"});
            slaves.push_back(std::move(s));
        }
        auto w = window_on(CONFIG, list);
        GapMeter meter;
        QObject receiver;
        double ended = 0;
        meter.start();
        const double t0 = monotonic_s();
        w->detect_transmitter();
        const double call = monotonic_s() - t0;
        const QPointer<SerialWorker> job = w->worker;
        if (!job)
            fail("no search was started");
        // Queued after the window's own handler: it runs once detect_done has.
        QObject::connect(job.data(), &SerialWorker::ok, &receiver, [&] { ended = monotonic_s(); });
        const double bound = 8 * ports * 0.45;
        if (!pump_until([&] { return ended > 0; }, int(bound * 1000) + 20000))
            fail("the search did not end");
        meter.stop();
        if (status_of(*w) != NOT_FOUND)
            fail("the search ended with: " + status_of(*w));
        int probes = 0;
        for (const auto &s : slaves)
            probes += s->requests().size();
        const double wall = ended - t0;
        line("%-6d %9.3f %8.2f %7s %7d %-11s %6.2f / %5.2f ms  %s", ports, wall, bound,
             ratio_text(wall, bound).c_str(), probes, wall <= bound ? "within" : "OVER BOUND",
             meter.max_ms(), meter.max_own_ms(), verdict(meter.max_own_ms() < GAP_GOAL_MS));
        line("%-6s (longest gap ended %.3f s into the search, which ended at %.3f s;", "",
             meter.max_at_ms() * 1e-3, wall);
        line("%-6s the detect_transmitter() call itself took %.2f ms)", "", call * 1e3);
    }
}

} // namespace

int main(int argc, char **argv) {
    offscreen_unless_told();
    QApplication app(argc, argv);
    Sizes n;
    if (app.arguments().contains(QStringLiteral("--quick")))
        n = {30, 50, 5, {1}};
    const QString missing = SlaveFixture::missing();
    if (!missing.isEmpty())
        fail(missing);
    {
        SlaveFixture slave;
        if (!slave.start(transmitter()))
            fail(slave.error());
        auto w = window_on(CONFIG, {{slave.port(), "test slave"}});
        connect_window(*w);
        read_all_time(slave, *w, n);
        gui_gaps(slave, *w, n);
    }
    search(n);
    remove_config();
    return 0;
}
