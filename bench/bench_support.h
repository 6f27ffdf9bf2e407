#pragma once

// What the benchmarks share: statistics, the clock the slave's log uses, the process's own
// figures, an event pump for the GUI thread and a meter of its stalls.

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QTimer;

struct Stats {
    size_t n = 0;
    double min = 0, median = 0, p90 = 0, p99 = 0, max = 0, mean = 0;
};

// Order statistics by the nearest rank; all zero for no samples.
Stats stats_of(std::vector<double> samples);

// CLOCK_MONOTONIC in seconds: the clock of the slave's log (Python's time.monotonic).
double monotonic_s();

// From /proc/self/status.
struct ProcFigures {
    long rss_kb = -1;
    int threads = -1;
};
ProcFigures proc_figures();

// Runs the GUI thread's events until `done` holds; false when `timeout_ms` ran out first.
// Deferred deletions are carried out on every turn, as the application's own loop would.
bool pump_until(const std::function<bool()> &done, int timeout_ms);
// Runs the GUI thread's events for `ms`.
void pump_for(int ms);

// The gaps between turns of the GUI event loop, seen by a 1 ms timer: a gap much above 1 ms is
// time the GUI thread spent on something else. On a busy machine part of a gap is the thread
// waiting for a CPU, which the kernel counts (/proc/thread-self/schedstat); `own` gaps leave that
// wait out and so show what the program itself held the thread for.
class GapMeter : public QObject {
  public:
    GapMeter();
    ~GapMeter() override;
    GapMeter(const GapMeter &) = delete;
    GapMeter &operator=(const GapMeter &) = delete;
    // Must be called on the GUI thread: that is the thread whose waits are read.
    void start();
    void stop();
    const std::vector<double> &gaps_ms() const { return gaps_; }
    const std::vector<double> &own_gaps_ms() const { return own_gaps_; }
    double max_ms() const;
    double max_own_ms() const;
    // When the longest gap ended, in ms since start().
    double max_at_ms() const { return max_at_ms_; }

  private:
    void tick();
    qint64 cpu_wait_ns() const;
    QTimer *timer_;
    QElapsedTimer clock_;
    int schedstat_ = -1;
    qint64 last_ns_ = 0;
    qint64 last_wait_ns_ = 0;
    std::vector<double> gaps_;
    std::vector<double> own_gaps_;
    double max_at_ms_ = 0;
};

// The wire of an asynchronous serial line.
struct Wire {
    int baud = 9600;
    int data_bits = 8;
    bool parity = false;
    int stop_bits = 1;
    int bits() const { return 1 + data_bits + (parity ? 1 : 0) + stop_bits; }
    double char_s() const { return double(bits()) / baud; }
    // The silence that ends a frame: 3.5 characters, a fixed 1.75 ms above 19200 baud.
    double silence_s() const { return baud > 19200 ? 1.75e-3 : 3.5 * char_s(); }
    // An exchange in a run of them: request, silence, answer, silence.
    double exchange_s(int request_bytes, int answer_bytes) const {
        return (request_bytes + answer_bytes) * char_s() + 2 * silence_s();
    }
};

// How much a figure varies from one sample to the next: the spread of the middle 80 % from
// ten samples on, of all of them below; 0 for a single sample (nothing measured).
double noise_of(const std::vector<double> &samples);

// How late this machine wakes a thread from a timed wait (select() of 20 ms), the latest of 40,
// measured once: the noise that every designed wait in a figure may add.
double wake_lateness_s();

// The noise of a figure: the spread of its samples plus the wake-up lateness of each of the
// `waits` timed waits it is made of.
double noise_with_waits(const std::vector<double> &samples, int waits);

// Texts for the report. A bound is missed only when the figure passes it by more than the noise
// measured with it. A ceiling ("within 20 ms") is passed from below. A floor ("at least 0.45 s",
// the least a design of timed waits can take) is missed on either side: under it a wait ended
// early, over it by more than the noise the program costs more than its design.
std::string within_verdict(double figure, double ceiling, double noise);
std::string floor_verdict(double figure, double floor, double noise);

// Machine-readable figures for bench/side-by-side: with BENCH_RESULTS set, one line
// "bench<TAB>key<TAB>value<TAB>unit" is appended to that file for each.
void result(const std::string &key, double value, const char *unit);
void set_bench_name(const std::string &name);

// Report lines.
void heading(const std::string &title);
void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// ours / reference, as "0.42x".
std::string ratio_text(double ours, double reference);
const char *verdict(bool met);

// Stops the benchmark with a message; the report shows why, the script fails.
[[noreturn]] void fail(const QString &why);
