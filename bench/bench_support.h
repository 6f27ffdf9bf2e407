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

// Report lines.
void heading(const std::string &title);
void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// ours / reference, as "0.42x".
std::string ratio_text(double ours, double reference);
const char *verdict(bool met);

// Stops the benchmark with a message; the report shows why, the script fails.
[[noreturn]] void fail(const QString &why);
