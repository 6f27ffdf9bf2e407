// The line monitor's costs end to end against a pymodbus slave: what the monitor open on 10,000
// frames adds to a read, how long the GUI thread is ever kept from its event loop while it shows
// them and more keep coming, and a live session's memory and threads.

#include "window_support.h"

#include "window/serial_worker.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <malloc.h>

namespace {

// Shared by the four windows this program opens, so that the two sides of a comparison differ in
// the monitor and not in their settings.
const QByteArray CONFIG = R"({
  "baudrate": 9600, "timeout": 0.5,
  "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0},
  "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3},
  "min_scale": 10, "max_scale": 10
})";

constexpr double READ_COST_GOAL = 0.02; // the monitor on adds at most 2 % to a read's median
constexpr double GAP_GOAL_MS = 20;
// Printed with %ld, where the shift's goal below is an int printed with %d: a change of either
// type needs its format changed with it.
constexpr long RSS_GOAL_KB = 5 * 1024;
constexpr int SHIFT_RSS_GOAL_KB = 2 * 1024;
// Must equal the number of rows at which the monitor's table stops growing, since show_full_table
// waits for exactly this count. The headings and the gaps.monitor_10000 result names spell the
// number out and do not follow a change here.
constexpr int SHOWN_ROWS = 10000;
// Divides a second's microseconds in Feeder: 500 a second gives a step of 2,000 us between
// records.
constexpr int FEED_PER_S = 500;

// The defaults are the full run; main lowers some of them for --quick. The count of live samples
// stays at 1800 there, and only their interval shrinks: 1800 samples at 20 ms take about 36 s
// instead of 30 minutes.
struct Sizes {
    int reads = 200; // per side
    // Must not exceed reads, or read_cost would have no block to take figures from. Reads that do
    // not fill a whole block are dropped: 200 reads in blocks of 20 make 10 blocks, and 210 would
    // as well.
    int block = 20;  // reads in a row on one side
    double stretch_s = 30;
    int toggles = 6;
    int samples = 1800;
    int live_ms = 1000;
    int read_every = 6; // samples between reads of the whole set during the live session
    int shift_ms = 100; // the compressed shift's live period
};

// A frame of a link as the log keeps it; one in four a failure, so that "failures only" shows
// rows.
FrameRecord synthetic(int i, const std::string &port) {
    // Built on the first call and then only copied, so that the cost of the CRC does not recur
    // with each record. The feeder's thread and the GUI thread both come here; the language makes
    // the first initialisation of a static local safe between threads.
    static const std::vector<uint8_t> request = with_crc({1, 3, 0, 0, 0, 1});
    static const std::vector<uint8_t> answer = with_crc({1, 3, 2, 0x09, 0xE9});
    FrameRecord r;
    r.time = std::chrono::system_clock::now();
    r.port = port;
    // Of eight records in a row, 0, 2, 4 and 6 are requests, 1 and 5 answers, 3 a timeout and 7 a
    // bad CRC: two failures in eight. The port and the time are already set, so each case adds
    // only what its kind has; a timeout keeps its bytes empty.
    switch (i % 8) {
    case 3:
        r.kind = FrameKind::timeout;
        r.turnaround_ms = 500.0;
        break;
    case 7:
        r.kind = FrameKind::bad_crc;
        r.bytes = answer;
        // Works on the record's own copy, so the shared answer stays whole. Flipping all the bits
        // of the last CRC byte guarantees that it no longer matches the data.
        r.bytes.back() ^= 0xFF;
        r.turnaround_ms = 4.2;
        break;
    default:
        r.kind = i % 2 ? FrameKind::answer : FrameKind::request;
        r.bytes = i % 2 ? answer : request;
        if (i % 2)
            r.turnaround_ms = 4.2;
    }
    return r;
}

// Opens the window's monitor by its button.
MonitorWindow &open_monitor(MainWindow &w) {
    // The click runs the button's slot before it returns, so the monitor can be checked on the
    // next line without a turn of the event loop.
    w.ui().get<QPushButton>("btn_monitor")->click();
    if (!seams(w).monitor || !seams(w).monitor->isVisible())
        fail("the Monitor button opened no monitor");
    return *seams(w).monitor;
}

// Fills the window's frame log to the monitor's bound, and lets the monitor take them by its
// own timer.
void show_full_table(MainWindow &w, const std::string &port) {
    // The monitor must be open already: nothing here pulls the records, and the wait below only
    // turns the event loop so that the monitor's timer can. The records are added in one go from
    // the GUI thread, so no pull falls between them.
    FrameLog &log = *seams(w).frames;
    for (int i = 0; i < SHOWN_ROWS; ++i)
        log.add(synthetic(i, port));
    if (!pump_until([&] { return seams(w).table().rowCount() == SHOWN_ROWS; }, 5000))
        fail(QStringLiteral("the monitor shows %1 rows, not %2")
                 .arg(seams(w).table().rowCount())
                 .arg(SHOWN_ROWS));
}

// Ends the link's jobs and lets their deferred deletions run.
void workers_ended(MainWindow &w) {
    // Nothing is cancelled here, only waited for, up to 10 s. The two flags tell of jobs still
    // running; the search for SerialWorker children also covers a worker whose job is over but
    // whose object is not yet deleted. Callers that count threads afterwards rely on both.
    if (!pump_until(
            [&] {
                return !seams(w).busy && !seams(w).polling &&
                       w.findChildren<SerialWorker *>().isEmpty();
            },
            10000))
        fail("the window's workers did not end");
    pump_for(100);
}

// Needs an open link, because toggle_connect goes either way. It returns only once the workers are
// gone, so that the next window can take the same port.
void disconnect_window(MainWindow &w) {
    w.toggle_connect();
    if (w.link_open())
        fail("disconnecting failed");
    workers_ended(w);
}

// Seconds from the call until the window's status reads READ_DONE. It is the user's view of a
// read, so work the GUI thread does for the monitor in the meantime counts too, and that is the
// cost read_cost looks for.
double read_once(MainWindow &w) {
    const double t0 = monotonic_s();
    run_op(
        w, [&] { w.read_all(); }, [&] { return status_of(w) == READ_DONE; }, "read_all");
    return monotonic_s() - t0;
}

// Both windows must come in disconnected, and the shown one with its monitor open and its table
// full. Each block connects one window, reads, and disconnects it again, so the two never hold the
// port together; connecting and disconnecting lie outside the timed reads.
void read_cost(MainWindow &plain, MainWindow &shown, const Sizes &n) {
    heading("1. The monitor's cost on a read: read_all without the monitor, and with it open on "
            "10,000 frames");
    const int blocks = n.reads / n.block;
    line("Two windows on one slave, taking the port in turns: one never opens its monitor, the");
    line("other has it open (frames tab, following the newest row) on %d frames, and every read",
         SHOWN_ROWS);
    line("adds its 8 to them. %d reads each, in blocks of %d, the order swapped every block",
         blocks * n.block, n.block);
    line("(off-on, on-off, ...) so that drift falls on both sides; the watch stopped on both.");
    line("From read_all() to \"%s\". While the first window reads,", qPrintable(READ_DONE));
    line("the second one's monitor stays open, idle: nothing new reaches its log.");
    std::vector<double> off, on, diffs;
    // Starts from opposite ends, so that the first monitor block sets both. The printed range then
    // shows whether the table stayed full while the reads were timed.
    int rows_min = SHOWN_ROWS, rows_max = 0;
    for (int b = 0; b < blocks; ++b) {
        double medians[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            // True when this half of the pair belongs to the monitor. In block 0, k = 0 gives the
            // plain window and k = 1 the shown one; in block 1 the comparison turns round, so the
            // shown window goes first.
            const bool monitor_side = (b % 2 == 0) == (k == 1);
            MainWindow &w = monitor_side ? shown : plain;
            connect_window(w);
            std::vector<double> block;
            for (int i = 0; i < n.block; ++i)
                block.push_back(read_once(w));
            if (monitor_side) {
                const int rows = seams(w).table().rowCount();
                rows_min = std::min(rows_min, rows);
                rows_max = std::max(rows_max, rows);
            }
            disconnect_window(w);
            (monitor_side ? on : off)
                .insert((monitor_side ? on : off).end(), block.begin(), block.end());
            // Indexed by side and not by turn, so that the difference below is on minus off
            // whichever window went first.
            medians[monitor_side ? 1 : 0] = stats_of(block).median;
        }
        // One difference per pair, taken within seconds of each other: slow drift of the machine
        // cancels out in it, where it would remain in the pooled medians. Positive means that the
        // monitor made the reads slower.
        diffs.push_back(medians[1] - medians[0]);
    }
    const Stats a = stats_of(off), m = stats_of(on), d = stats_of(diffs);
    line("monitor never opened:   median %.3f ms, p90 %.3f ms, mean %.3f ms", a.median * 1e3,
         a.p90 * 1e3, a.mean * 1e3);
    line("monitor on %d rows:  median %.3f ms, p90 %.3f ms, mean %.3f ms (rows %d to %d)",
         SHOWN_ROWS, m.median * 1e3, m.p90 * 1e3, m.mean * 1e3, rows_min, rows_max);
    line("ratio on / off (median): %s, %+.2f %%; per block pair the medians differ by %+.3f ms",
         ratio_text(m.median, a.median).c_str(), (m.median / a.median - 1) * 100, d.median * 1e3);
    line("(median of %zu pairs; spread %.3f ms, the noise of the figure)", d.n,
         noise_of(diffs) * 1e3);
    // The verdict compares the pooled medians but takes its noise from the pair differences. With
    // a median of 100 ms without the monitor, the bound is 102 ms.
    line("goal, the monitor on adds at most 2 %% to the median (%.3f ms): %s",
         (1 + READ_COST_GOAL) * a.median * 1e3,
         within_verdict(m.median, (1 + READ_COST_GOAL) * a.median, noise_of(diffs)).c_str());
    result("read_all.monitor_off.median_ms", a.median * 1e3, "ms");
    result("read_all.monitor_on.median_ms", m.median * 1e3, "ms");
    result("read_all.monitor_on.ratio", m.median / a.median, "x");
}

// Adds records to a frame log from a thread of its own at a steady rate, as a link on a busy
// line would.
class Feeder {
  public:
    // The thread starts running in the initialiser list, before the constructor's body. That works
    // only because thread_ is declared last: the log, the port and both atomics are initialised by
    // then. A member that run() uses must be declared above it.
    Feeder(std::shared_ptr<FrameLog> log, std::string port)
        : log_(std::move(log)), port_(std::move(port)), thread_([this] { run(); }) {}
    // A std::thread destroyed while still joinable ends the process, so the destructor joins even
    // when stop() was never called.
    ~Feeder() { stop(); }
    // The thread holds this object's address, so a copy could not share or take over its work.
    Feeder(const Feeder &) = delete;
    Feeder &operator=(const Feeder &) = delete;
    // May be called more than once: after the first join the thread is no longer joinable, and the
    // destructor's call does nothing. It can block for up to one step, as run() looks at the flag
    // only between sleeps.
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int added() const { return added_; }

  private:
    void run() {
        const auto step = std::chrono::microseconds(1000000 / FEED_PER_S);
        // The wake-up times are counted from the start and not from the last wake-up, so lateness
        // does not add up. After a delay the loop finds its next times already past and catches up
        // without sleeping, which keeps the mean rate.
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; !stop_; ++i) {
            log_->add(synthetic(i, port_));
            ++added_;
            next += step;
            std::this_thread::sleep_until(next);
        }
    }
    // Shared ownership keeps the log alive for as long as the thread may add to it, even if the
    // window lets go of it first.
    const std::shared_ptr<FrameLog> log_;
    const std::string port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> added_{0};
    std::thread thread_;
};

// What the GUI thread's own steps cost on the full table, each timed apart on it: where a long
// gap of the stretch can come from.
void step_costs(MainWindow &w) {
    QTableView &view = seams(w).frames_view();
    QCheckBox &failures = seams(w).failures_only();
    // A pull's batch in the stretch: 200 ms of the other thread's records and of reads.
    constexpr int BATCH = 140;
    // Runs the setup outside the clock and the operation inside it, 30 times, and turns the event
    // loop only after the clock has stopped. No event is handled between setup and operation, so
    // the monitor's own timer cannot pull the batch before the timed pull does.
    const auto timed = [&](const std::function<void()> &setup, const std::function<void()> &op) {
        std::vector<double> ms;
        for (int i = 0; i < 30; ++i) {
            setup();
            const double s0 = monotonic_s();
            op();
            ms.push_back((monotonic_s() - s0) * 1e3);
            pump_for(5);
        }
        return stats_of(ms);
    };
    // Of the 140 records, 100 stand for 200 ms of the feeder at 500 a second; the other 40 leave
    // room for the 8 frames of each read.
    const auto batch = [&] {
        for (int i = 0; i < BATCH; ++i)
            seams(w).frames->add(synthetic(i, "/dev/ttyUSB1"));
    };
    // Called before the batch is added, so that the view stands on the newest row when the pull
    // arrives and the cost of following it is included.
    const auto follow = [&] { view.scrollToBottom(); };
    // repaint() paints before it returns. update() would only post the work, and it would then
    // fall outside the timed part.
    const auto paint = [&] { view.viewport()->repaint(); };
    line("the GUI thread's own steps on the full table, each timed apart (30 times, ms):");
    Stats s = timed(
        [&] {
            follow();
            batch();
        },
        [&] { seams(w).pull(); });
    line("  a pull of %d new records, following the newest row: median %.2f, max %.2f", BATCH,
         s.median, s.max);
    result("steps.pull_ms", s.median, "ms");
    // Switched outside timed(), so the cost of the filter's own change stays out of the pull's
    // figure. It is switched off again before the painting and jump steps, which are meant for the
    // full table.
    failures.setChecked(true);
    s = timed(
        [&] {
            follow();
            batch();
        },
        [&] { seams(w).pull(); });
    line("  the same with \"failures only\" on:                 median %.2f, max %.2f", s.median,
         s.max);
    result("steps.pull_failures_only_ms", s.median, "ms");
    failures.setChecked(false);
    s = timed(follow, paint);
    line("  painting the table's rows shown:                  median %.2f, max %.2f", s.median,
         s.max);
    result("steps.paint_ms", s.median, "ms");
    QScrollBar *bar = view.verticalScrollBar();
    s = timed([] {},
              [&] {
                  // Each run lands on the other side of the middle from where it stood, so the
                  // value changes every time and there are other rows to paint.
                  bar->setValue(bar->value() < bar->maximum() / 2 ? bar->maximum() * 3 / 4
                                                                  : bar->maximum() / 4);
                  paint();
              });
    line("  a jump of a quarter of the table, painted:        median %.2f, max %.2f", s.median,
         s.max);
    result("steps.jump_ms", s.median, "ms");
    // Leaves the view on its newest row, as the steps began.
    follow();
    pump_for(100);
}

// Expects a disconnected window whose monitor is open and full. Everything that could hold up the
// GUI thread runs together here: reads, scrolling, filter switches and the pulls of the feeder's
// records. step_costs then takes the table's steps one by one, with the feeder and the link at
// rest.
void gui_gaps(MainWindow &w, const Sizes &n) {
    heading("2. GUI responsiveness with 10,000 frames shown: the longest stretch without a turn "
            "of the event loop");
    line("The monitor on %d rows for %.0f s while frames keep coming: read_all back to back on",
         SHOWN_ROWS, n.stretch_s);
    line("the link (8 frames each) and %d records a second added to the log from another",
         FEED_PER_S);
    line("thread (one in four a failure); between reads the table scrolls (to the middle, a page");
    line("up, a page down, back to the newest row) and \"failures only\" is switched %d times.",
         n.toggles);
    line("A 1 ms timer on the GUI thread; \"own\" leaves out the time the thread waited for a");
    line("CPU (schedstat). Goal: every gap under %.0f ms.", GAP_GOAL_MS);
    connect_window(w);
    pump_for(300);
    QTableView &view = seams(w).frames_view();
    QScrollBar *bar = view.verticalScrollBar();
    QCheckBox &failures = seams(w).failures_only();
    // The log's counter also holds the records that filled the table, so the stretch's own frames
    // are the difference from here.
    const uint64_t frames_before = seams(w).frames->added();
    Feeder feeder(seams(w).frames, "/dev/ttyUSB1");
    GapMeter meter;
    std::vector<double> toggle_ms;
    // Start and end of each switch. The meter starts just before t0, so these times and the sums
    // of its gaps share one origin to within a moment; the sorting of the gaps below depends on
    // that.
    std::vector<std::pair<double, double>> switches; // ms since the meter started
    int reads = 0, scrolls = 0, failure_rows = 0;
    meter.start();
    const double t0 = monotonic_s();
    // One interval more than there are switches, so that none falls at the very start or end: 6
    // switches in 30 s come about every 4.3 s, the last near 25.7 s.
    const double toggle_every = n.stretch_s / (n.toggles + 1);
    int toggled = 0;
    while (monotonic_s() - t0 < n.stretch_s) {
        read_once(w);
        ++reads;
        // The count is already 1 on the first pass, so the order is a page up, a page down, the
        // newest row, then the middle. The view is thus sometimes away from its end while new
        // records arrive.
        switch (reads % 4) {
        case 0:
            bar->setValue(bar->maximum() / 2);
            break;
        case 1:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case 2:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case 3:
            view.scrollToBottom();
            break;
        }
        ++scrolls;
        // At most one switch per read. If a slow read lets a switch's time pass, it is made after
        // that read, and later ones still keep to their own times counted from t0.
        if (toggled < n.toggles && monotonic_s() - t0 >= (toggled + 1) * toggle_every) {
            const double s0 = monotonic_s();
            // The table is filtered within this call, so the time around it is the whole time the
            // switch held the thread; the row count read just after is already that of the
            // failures.
            failures.setChecked(!failures.isChecked());
            toggle_ms.push_back((monotonic_s() - s0) * 1e3);
            switches.push_back({(s0 - t0) * 1e3, (monotonic_s() - t0) * 1e3});
            if (failures.isChecked())
                failure_rows = std::max(failure_rows, seams(w).table().rowCount());
            ++toggled;
        }
        pump_for(20);
    }
    // Stopped before the feeder, because joining its thread blocks the GUI thread and would be
    // recorded as a gap.
    meter.stop();
    feeder.stop();
    const double elapsed = monotonic_s() - t0;
    // An odd number of switches leaves the filter on, and the row count reported below and the
    // steps measured afterwards want the full table.
    if (failures.isChecked())
        failures.setChecked(false);
    pump_for(300);
    disconnect_window(w);
    const Stats g = stats_of(meter.gaps_ms()), t = stats_of(toggle_ms);
    // The gaps that no switch of the filter falls in: the meter's gaps follow one another from
    // its start, so each one's end is the sum of those up to it.
    double end = 0, rest = 0, rest_own = 0;
    // A gap reaches from end - gap to end. With gaps of 1, 1 and 12 ms the third reaches from 2 to
    // 14 ms; a switch from 5 to 13 ms overlaps it, as 2 <= 13 and 14 >= 5, so that gap is left out
    // of the rest.
    for (size_t i = 0; i < meter.gaps_ms().size(); ++i) {
        const double gap = meter.gaps_ms()[i];
        end += gap;
        const bool in_switch = std::any_of(switches.begin(), switches.end(), [&](const auto &s) {
            return end - gap <= s.second && end >= s.first;
        });
        if (!in_switch) {
            // The two maxima are kept separately and may come from different gaps.
            rest = std::max(rest, gap);
            rest_own = std::max(rest_own, meter.own_gaps_ms()[i]);
        }
    }
    line("%d reads, %d scrolls, %d filter switches; %d records from the other thread (%.0f a",
         reads, scrolls, toggled, feeder.added(), feeder.added() / elapsed);
    line("second); %llu frames in all went through the log, the table at %d rows at the end",
         static_cast<unsigned long long>(seams(w).frames->added() - frames_before),
         seams(w).table().rowCount());
    line("\"failures only\" showed up to %d rows; a switch held the GUI thread median %.2f ms,",
         failure_rows, t.median);
    line("max %.2f ms", t.max);
    line("gaps: max %.2f ms (ended %.1f s in), p99 %.2f ms, own max %.2f ms, %zu turns", g.max,
         meter.max_at_ms() * 1e-3, g.p99, meter.max_own_ms(), g.n);
    line("goal, every gap under %.0f ms: %s (max %.2f ms); own: %s (max %.2f ms)", GAP_GOAL_MS,
         verdict(g.max < GAP_GOAL_MS), g.max, verdict(meter.max_own_ms() < GAP_GOAL_MS),
         meter.max_own_ms());
    // The verdict here rests on the own time alone, so a busy machine that withholds the CPU does
    // not fail it; the plain maximum is printed beside it.
    line("apart from the filter's switches: max %.2f ms, own max %.2f ms: %s", rest, rest_own,
         verdict(rest_own < GAP_GOAL_MS));
    result("gaps.monitor_10000.max_ms", g.max, "ms");
    result("gaps.monitor_10000.apart_from_switches_max_ms", rest, "ms");
    result("gaps.monitor_10000.own_max_ms", meter.max_own_ms(), "ms");
    result("gaps.monitor_10000.filter_switch_max_ms", t.max, "ms");
    step_costs(w);
}

void live_session(SlaveFixture &slave, const Sizes &n, bool accelerated) {
    heading("3. A live session: the process's memory flat, its threads back where they were");
    // Sixty ticks of the live timer in seconds: 60 s at 1000 ms, 1.2 s at the quick run's 20 ms.
    const double minute_s = 60.0 * n.live_ms / 1000;
    if (accelerated) {
        line("ACCELERATED RUN (--quick): the live timer's interval set to %d ms instead of the",
             n.live_ms);
        line("program's 1000 ms, so the %d samples of 30 minutes take under a minute; a",
             n.samples);
        line("\"minute\" below is 60 ticks (%.1f s). The full run reads once a second.", minute_s);
    } else {
        line("Real time: the live timer at the program's 1000 ms, %d samples, 30 minutes.",
             n.samples);
    }
    line("A new window, connected, watch stopped; the monitor opened, its log filled to its");
    line("bound (%d), the Live tab shown (30-minute span) and the live switch on. A read of the",
         SHOWN_ROWS);
    line("whole set every %d samples adds frames beside the live reads' 2. VmRSS each minute.",
         n.read_every);
    auto w = window_on(CONFIG, {{slave.port(), "test slave"}});
    connect_window(*w);
    workers_ended(*w);
    // Taken when connecting has left no worker behind and before the monitor exists, so that the
    // thread count at the end can be held against it.
    const ProcFigures before = proc_figures();

    MonitorWindow &monitor = open_monitor(*w);
    show_full_table(*w, slave.port().toStdString());
    // The tab and the span are chosen by position: reordering either in the monitor would change
    // what this session measures without any failure.
    seams(*w).tabs().setCurrentIndex(1);
    seams(*w).span().setCurrentIndex(3);
    QTimer *live_timer = seams(*w).live_timer;
    if (accelerated)
        live_timer->setInterval(n.live_ms);
    int ticks = 0;
    // Serves as the connection's context: it is destroyed before ticks and before the window,
    // which ends the connection, so the lambda cannot run with a dead counter.
    QObject counter;
    QObject::connect(live_timer, &QTimer::timeout, &counter, [&] { ++ticks; });
    const Trend &trend = seams(*w).trend;
    const size_t samples0 = trend.samples().size();
    const uint64_t frames0 = seams(*w).frames->added();
    seams(*w).live().setChecked(true);
    // Live sampling and the watch exclude each other. Both timers are checked straight away, since
    // the switch acts within setChecked.
    if (!live_timer->isActive() || seams(*w).poll_timer->isActive())
        fail("the live switch did not take the watch's place");

    std::vector<long> rss;
    const double t0 = monotonic_s();
    int reads = 0, failed = 0;
    size_t last_read_at = samples0;
    // Counting by size works only while the trend drops nothing. The session's 30 minutes stay
    // within the hour of samples that it keeps.
    const auto taken = [&] { return trend.samples().size() - samples0; };
    while (taken() < size_t(n.samples)) {
        // Counted from t0 and from the readings already taken, so a late reading does not push
        // back the next ones: with one reading stored, the next is due at t0 plus two minutes.
        const double next_minute = t0 + minute_s * double(rss.size() + 1);
        // Wakes for whichever comes first: the minute's reading, the last sample, or a due read on
        // an idle link. Since several may hold at once, the code below tests each again. The limit
        // of a minute and 10 s lies beyond the next reading, so only a stuck event loop or link
        // reaches it.
        const bool in_time = pump_until(
            [&] {
                return monotonic_s() >= next_minute || taken() >= size_t(n.samples) ||
                       (trend.samples().size() >= last_read_at + size_t(n.read_every) &&
                        !seams(*w).busy);
            },
            int(minute_s * 1000) + 10000);
        if (!in_time)
            fail("the live session stalled");
        if (monotonic_s() >= next_minute) {
            rss.push_back(proc_figures().rss_kb);
            // Stops a session whose samples come too slowly to ever end in reasonable time: for
            // 1800 samples the limit is 65 readings, a little over twice the 30 minutes planned.
            if (rss.size() > size_t(2 * n.samples / 60 + 5))
                fail(QStringLiteral("the live session took only %1 samples in %2 minutes")
                         .arg(taken())
                         .arg(rss.size()));
        }
        if (trend.samples().size() >= last_read_at + size_t(n.read_every) && !seams(*w).busy) {
            w->read_all();
            ++reads;
            // Set to the present size and not advanced by read_every, so reads missed while the
            // link was busy are not made up in a burst.
            last_read_at = trend.samples().size();
        }
    }
    const double elapsed = monotonic_s() - t0;
    const uint64_t passed = seams(*w).frames->added() - frames0;
    // A sample whose word tests false is one that brought no value.
    for (const Sample &s : trend.samples())
        failed += s.word ? 0 : 1;
    rss.push_back(proc_figures().rss_kb);
    const int rows = seams(*w).table().rowCount();

    seams(*w).live().setChecked(false);
    if (live_timer->isActive() || !seams(*w).poll_timer->isActive())
        fail("the live switch off did not give the watch back");
    // As before the session: the watch stopped, so that no poll's thread is counted.
    seams(*w).poll_timer->stop();
    monitor.close();
    workers_ended(*w);
    const ProcFigures after = proc_figures();

    line("%zu samples (%d failed) from %d ticks in %.1f s; %d reads of the whole set; %llu",
         taken(), failed, ticks, elapsed, reads, static_cast<unsigned long long>(passed));
    line("frames through the log, the table at %d rows", rows);
    line("VmRSS each minute, kB (the last: at the end of the session):");
    std::string row;
    for (size_t i = 0; i < rss.size(); ++i) {
        row += (row.empty() ? "" : " ") + std::to_string(rss[i]);
        if ((i + 1) % 10 == 0 || i + 1 == rss.size()) {
            line("  %s", row.c_str());
            row.clear();
        }
    }
    // The first reading is the base and the others are held against it, so at least one more is
    // needed.
    if (rss.size() < 2)
        fail("the session ended within its first minute");
    // Keeps the sign of the largest deviation. Readings of 50000, 50300 and 49500 give +300 first
    // and then -500, which stays. The base is the first minute and not the state before, so that
    // opening the monitor and filling its log do not count as growth.
    long furthest = 0;
    for (size_t i = 1; i < rss.size(); ++i)
        if (std::labs(rss[i] - rss[0]) > std::labs(furthest))
            furthest = rss[i] - rss[0];
    line("before the session %ld kB; after the first minute %ld kB; furthest from it %+ld kB",
         before.rss_kb, rss[0], furthest);
    line("goal, VmRSS within %ld kB of its value after the first minute: %s", RSS_GOAL_KB,
         verdict(std::labs(furthest) <= RSS_GOAL_KB));
    line("threads before the session %d, after it (live off, monitor closed, workers ended) %d:",
         before.threads, after.threads);
    line("goal, back where they were: %s", verdict(after.threads == before.threads));
    // A full run should pass this easily: 1800 samples at 2 frames make 3,600, and some 300 reads
    // at 8 frames add 2,400. The records that filled the table are not in the count.
    if (passed < 5000)
        line("(fewer than 5,000 frames went through the log: the session was too short)");
    // Names of their own keep an accelerated run's figures from being compared with those of a
    // real half hour.
    const std::string k = accelerated ? "live.accelerated." : "live.";
    result(k + "rss_first_minute_kb", double(rss[0]), "kB");
    result(k + "rss_furthest_kb", double(furthest), "kB");
    result(k + "threads_before", before.threads, "");
    result(k + "threads_after", after.threads, "");
    result(k + "frames", double(passed), "");
    disconnect_window(*w);
}

// Descriptors the process holds, from /proc/self/fd.
int open_descriptors() {
    // The entries are links, and those of pipes and sockets point to no path in the file system;
    // QDir lists such links only with the System filter.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The heap's bytes in use, as malloc counts them (its main arena: the GUI thread's).
long heap_in_use_kb() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    // mallinfo2 came with glibc 2.33, hence the condition. Its fields are size_t, where the older
    // mallinfo's int fields overflow on large heaps.
    return long(mallinfo2().uordblks / 1024);
#else
    // Means no figure. Two such points differ by 0, so the heap's growth printed by shift says
    // nothing on these systems.
    return -1;
#endif
}

struct ShiftPoint {
    long rss_kb = 0, heap_kb = 0;
    int threads = 0, descriptors = 0;
    size_t trend = 0;
    int rows = 0;
};

// Once no job of the window runs, so that no job's thread is counted.
ShiftPoint shift_point(MainWindow &w) {
    // The live timer keeps running during this wait, so a few more samples may arrive before the
    // figures are read.
    if (!pump_until(
            [&] {
                return !seams(w).busy && !seams(w).polling &&
                       w.findChildren<SerialWorker *>().isEmpty();
            },
            10000))
        fail("the window's jobs did not end");
    const ProcFigures f = proc_figures();
    ShiftPoint p;
    p.rss_kb = f.rss_kb;
    p.threads = f.threads;
    p.descriptors = open_descriptors();
    p.heap_kb = heap_in_use_kb();
    p.trend = seams(w).trend.samples().size();
    p.rows = seams(w).table().rowCount();
    return p;
}

// Two hours of a live session with the monitor open, compressed: every timer of the session
// (the live sample's, the monitor's pull of frames and its trend's slide) runs `scale` times
// its own period, so that the shift's samples, reads, pulls and repaints all happen, in a
// fiftieth (--quick) or a tenth of the time. The monitor shows its frames and its trend in
// turns, a "minute" each, so that both are drawn as they fill; the log and the table reach
// their bounds within the first hour. The trend keeps its samples by the clock, an hour of
// it: a compressed shift keeps all of its samples, a sample's worth each (told below).
void shift(SlaveFixture &slave, const Sizes &n) {
    heading("4. A shift with the monitor open: memory, threads and descriptors flat over the "
            "second hour");
    // With 100 ms the scale is 0.1, and the monitor's 200 ms pull becomes 20 ms; with the quick
    // run's 20 ms it is 0.02 and the pull 4 ms.
    const double scale = n.shift_ms / 1000.0;
    line("COMPRESSED: the live sample every %d ms instead of the program's 1000 ms, and the",
         n.shift_ms);
    line("monitor's pull (200 ms) and slide (1000 ms) at %.3f of their periods; an \"hour\" is",
         scale);
    line("3,600 samples (%.0f s), a read of the whole set every %d; the Frames and Live tabs",
         3600 * scale, n.read_every);
    line("shown in turns, 60 samples each; the trend's span 60 minutes.");
    auto w = window_on(CONFIG, {{slave.port(), "test slave"}});
    connect_window(*w);
    workers_ended(*w);
    const ProcFigures before = proc_figures();
    const int descriptors_before = open_descriptors();

    MonitorWindow &monitor = open_monitor(*w);
    // Only the monitor's direct children, so that timers inside its views and other widgets keep
    // their periods. The floor of 1 ms matters because a QTimer with interval 0 fires on every
    // turn of the event loop.
    for (QTimer *t : monitor.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        t->setInterval(std::max(1, int(std::lround(t->interval() * scale))));
    seams(*w).span().setCurrentIndex(seams(*w).span().count() - 1);
    QTimer *live_timer = seams(*w).live_timer;
    live_timer->setInterval(n.shift_ms);
    const Trend &trend = seams(*w).trend;
    const size_t samples0 = trend.samples().size();
    const auto taken = [&] { return trend.samples().size() - samples0; };
    seams(*w).live().setChecked(true);
    if (!live_timer->isActive())
        fail("the live switch did not start the samples");

    std::vector<ShiftPoint> hours;
    // Counted from the session's start, like taken(), whereas live_session compares against the
    // trend's full size.
    size_t last_read_at = 0;
    int reads = 0;
    const double t0 = monotonic_s();
    for (int hour = 1; hour <= 2; ++hour) {
        // Both hours end at absolute counts, 3,600 and 7,200, so samples that arrive while
        // shift_point waits belong to the second hour and do not lengthen the shift.
        const size_t end = size_t(hour) * 3600;
        while (taken() < end) {
            // Samples 0 to 59 show the first tab, 60 to 119 the second, 120 onwards the first
            // again. The inner wait also returns for a due read, and setting the same tab again
            // then changes nothing.
            seams(*w).tabs().setCurrentIndex(int(taken() / 60) % 2);
            // The next multiple of 60: with 75 samples taken it is 120.
            const size_t minute_end = std::min(end, (taken() / 60 + 1) * 60);
            if (!pump_until(
                    [&] {
                        return taken() >= minute_end ||
                               (taken() >= last_read_at + size_t(n.read_every) && !seams(*w).busy);
                    },
                    30000))
                fail("the shift stalled");
            if (taken() >= last_read_at + size_t(n.read_every) && !seams(*w).busy) {
                w->read_all();
                ++reads;
                last_read_at = taken();
            }
        }
        hours.push_back(shift_point(*w));
    }
    const double elapsed = monotonic_s() - t0;
    int failed = 0;
    for (const Sample &s : trend.samples())
        failed += s.word ? 0 : 1;
    seams(*w).live().setChecked(false);
    // Switching live off starts the watch again, whose polls would add a thread to the count
    // below.
    seams(*w).poll_timer->stop();
    monitor.close();
    workers_ended(*w);
    const ProcFigures after = proc_figures();
    const int descriptors_after = open_descriptors();

    const ShiftPoint &one = hours[0], &two = hours[1];
    line("%zu samples (%d failed), %d reads of the whole set, %llu frames, in %.0f s", taken(),
         failed, reads, static_cast<unsigned long long>(seams(*w).frames->added()), elapsed);
    line("%-30s %10s %10s %8s %12s %12s %10s", "", "VmRSS kB", "heap kB", "threads", "descriptors",
         "trend", "rows");
    line("%-30s %10ld %10ld %8d %12d %12zu %10d", "end of the first hour", one.rss_kb, one.heap_kb,
         one.threads, one.descriptors, one.trend, one.rows);
    line("%-30s %10ld %10ld %8d %12d %12zu %10d", "end of the second hour", two.rss_kb, two.heap_kb,
         two.threads, two.descriptors, two.trend, two.rows);
    // Signed, and judged by its absolute value, so a large drop misses the goal as well. The
    // trend's extra samples are only printed beside it and not taken off.
    const long grew = two.rss_kb - one.rss_kb;
    // What the compression adds: the second hour's samples, which a real shift's trend would
    // have let go, each a Sample in a deque.
    const long extra_trend_kb = long((two.trend - one.trend) * sizeof(Sample) / 1024);
    line("VmRSS over the second hour %+ld kB (the heap %+ld kB); of it the compression's own, the",
         grew, two.heap_kb - one.heap_kb);
    // At 100 ms the two hours pass in about 12 minutes, less than the hour the trend keeps.
    // Nothing is dropped, so the second count is the larger and the unsigned difference does not
    // wrap.
    line("trend's %zu samples more than a real hour's: about %ld kB", two.trend - one.trend,
         extra_trend_kb);
    line("goal, VmRSS within %d kB of the first hour's end: %s", SHIFT_RSS_GOAL_KB,
         verdict(std::labs(grew) <= SHIFT_RSS_GOAL_KB));
    line("goal, threads and descriptors as at the first hour's end: %s (%d, %d)",
         verdict(two.threads == one.threads && two.descriptors == one.descriptors), two.threads,
         two.descriptors);
    line("before the session: %d threads, %d descriptors; after it (live off, monitor closed):"
         " %d, %d",
         before.threads, descriptors_before, after.threads, descriptors_after);
    result("shift.rss_first_hour_kb", double(one.rss_kb), "kB");
    result("shift.rss_second_hour_kb", double(grew), "kB");
    result("shift.heap_second_hour_kb", double(two.heap_kb - one.heap_kb), "kB");
    result("shift.threads_second_hour", double(two.threads - one.threads), "");
    result("shift.descriptors_second_hour", double(two.descriptors - one.descriptors), "");
    disconnect_window(*w);
}

// The offscreen platform cannot raise a window; the monitor asks it to each time it opens.
void quiet_notes(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    if (msg.contains(QLatin1String("does not support raise()")) ||
        msg.contains(QLatin1String("propagateSizeHints")) ||
        msg.contains(QLatin1String("XDG_RUNTIME_DIR")))
        return;
    // qt_message_output passes the message to the installed handler, which would be this function
    // again. Qt's default is put in place for the one call and this handler set back after it.
    qInstallMessageHandler(nullptr);
    qt_message_output(type, context, msg);
    qInstallMessageHandler(quiet_notes);
}

} // namespace

int main(int argc, char **argv) {
    // Has to come before the QApplication, which chooses its platform plugin while it is
    // constructed; the message handler likewise, to catch the notes given during start-up.
    offscreen_unless_told();
    qInstallMessageHandler(quiet_notes);
    QApplication app(argc, argv);
    // The platform is part of the name because painting costs differ between platforms, and so
    // their figures should not be mixed.
    set_bench_name("bench_monitor." + QGuiApplication::platformName().toStdString());
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    Sizes n;
    if (quick) {
        n.reads = 60;
        n.block = 10;
        n.stretch_s = 10;
        n.toggles = 4;
        n.live_ms = 20;
        n.shift_ms = 20;
    }
    const QString missing = SlaveFixture::missing();
    if (!missing.isEmpty())
        fail(missing);
    line("Qt platform: %s; a timed wait wakes up to %.3f ms late here",
         qPrintable(QGuiApplication::platformName()), wake_lateness_s() * 1e3);
    // One slave serves all the windows in turn, and being declared before them it outlives them.
    SlaveFixture slave;
    if (!slave.start(transmitter_slave()))
        fail(slave.error());
    // The shift alone, for a heap profiler.
    if (app.arguments().contains(QStringLiteral("--shift-only"))) {
        // remove_config is called on both ways out of main, so a change that adds another return
        // must call it there too.
        shift(slave, n);
        remove_config();
        return 0;
    }
    {
        // The block destroys both windows before the live session takes its first figures; their
        // threads and full tables would otherwise be part of its baseline.
        auto plain = window_on(CONFIG, {{slave.port(), "test slave"}});
        auto shown = window_on(CONFIG, {{slave.port(), "test slave"}});
        open_monitor(*shown);
        show_full_table(*shown, slave.port().toStdString());
        // The order counts: read_cost leaves the shown window disconnected with its table still
        // full, which is what gui_gaps starts from.
        read_cost(*plain, *shown, n);
        gui_gaps(*shown, n);
    }
    pump_for(200);
    live_session(slave, n, quick);
    pump_for(200);
    shift(slave, n);
    remove_config();
    return 0;
}
