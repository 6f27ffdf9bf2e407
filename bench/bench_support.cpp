/*
 * Turns raw timings into figures and report lines for the benchmark programs, and runs the GUI
 * event loop while they measure. Samples taken with monotonic_s() or a GapMeter are reduced by
 * stats_of() and then judged against a noise figure drawn from samples as well. Both pumps go
 * through pump_until(). The wake-up lateness, the results file and the bench name are set up on
 * first use and kept for the process, so a program sets its name before the first result() that
 * should carry it.
 */
#include "bench_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

Stats stats_of(std::vector<double> samples) {
    Stats s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double q) {
        // The product is rounded up by adding just under one and truncating, then clamped to 1..n.
        // Ten samples at q = 0.9 give 9.999999, so rank 9 and index 8; five at q = 0.5 give
        // 3.499999, rank 3, the middle one.
        const size_t i = size_t(q * double(samples.size()) + 0.999999);
        return samples[std::min(samples.size(), std::max<size_t>(i, 1)) - 1];
    };
    s.n = samples.size();
    s.min = samples.front();
    s.max = samples.back();
    s.median = rank(0.5);
    s.p90 = rank(0.9);
    s.p99 = rank(0.99);
    s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
    return s;
}

double monotonic_s() {
    // libstdc++'s steady_clock reads CLOCK_MONOTONIC.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ProcFigures proc_figures() {
    ProcFigures f;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return f;
    for (const QByteArray &l : status.readAll().split('\n')) {
        // From "VmRSS: 1234 kB" this keeps "1234 kB", and the unit is split off below. A figure
        // whose line is not found stays at -1.
        const QByteArray value = l.mid(l.indexOf(':') + 1).trimmed();
        if (l.startsWith("VmRSS:"))
            f.rss_kb = value.split(' ').front().toLong();
        else if (l.startsWith("Threads:"))
            f.threads = value.toInt();
    }
    return f;
}

// The condition is tested before the deadline, so one that already holds returns true without
// running an event, even with a timeout of 0.
bool pump_until(const std::function<bool()> &done, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    // Wakes the loop even when nothing else happens, so that the deadline and conditions that no
    // event announces are seen within a millisecond.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // processEvents() alone leaves deleteLater() requests pending when no outer event loop
        // runs, so code waiting for an object to be destroyed would wait until the deadline.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void pump_for(int ms) {
    // A condition that never holds makes the timeout the normal end, so the false it returns means
    // nothing here.
    pump_until([] { return false; }, ms);
}

GapMeter::GapMeter() : timer_(new QTimer(this)) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(1);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

GapMeter::~GapMeter() {
    if (schedstat_ >= 0)
        ::close(schedstat_);
}

void GapMeter::start() {
    // The path is resolved when it is opened, so the descriptor stays bound to the thread of the
    // first start() and is reused by later runs.
    if (schedstat_ < 0)
        schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    gaps_.clear();
    own_gaps_.clear();
    max_at_ms_ = 0;
    clock_.start();
    last_ns_ = 0;
    // The baseline of the wait counter is taken before the timer runs, so waits from before
    // start() are not subtracted from the first gap.
    last_wait_ns_ = cpu_wait_ns();
    timer_->start();
}

void GapMeter::stop() {
    // The stretch from the last turn to now counts too: it may be the longest.
    tick();
    timer_->stop();
}

// The second figure of schedstat: nanoseconds spent runnable but waiting for a CPU.
qint64 GapMeter::cpu_wait_ns() const {
    char buf[128];
    // Reading at offset 0 gives fresh figures each time without a seek, and one byte is left for
    // the terminator. If nothing can be read the wait counts as 0, and own gaps then equal the
    // full ones.
    const ssize_t got = schedstat_ < 0 ? -1 : ::pread(schedstat_, buf, sizeof buf - 1, 0);
    if (got <= 0)
        return 0;
    buf[got] = 0;
    const QList<QByteArray> fields = QByteArray(buf).simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

void GapMeter::tick() {
    const qint64 now = clock_.nsecsElapsed();
    const qint64 wait = cpu_wait_ns();
    const double gap = double(now - last_ns_) * 1e-6;
    // Compared before the new gap is stored, so max_ms() still covers the earlier gaps only; of
    // equal gaps the first keeps its time.
    if (gap > max_ms())
        max_at_ms_ = double(now) * 1e-6;
    gaps_.push_back(gap);
    // A 12 ms gap with 9 ms of waiting leaves 3 ms. The clock and the wait counter are read one
    // after the other, so the difference can dip below zero and is cut off there.
    own_gaps_.push_back(std::max(0.0, gap - double(wait - last_wait_ns_) * 1e-6));
    last_ns_ = now;
    last_wait_ns_ = wait;
}

double GapMeter::max_own_ms() const {
    return own_gaps_.empty() ? 0 : *std::max_element(own_gaps_.begin(), own_gaps_.end());
}

double GapMeter::max_ms() const {
    return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end());
}

void heading(const std::string &title) {
    std::printf("\n== %s ==\n", title.c_str());
    std::fflush(stdout);
}

void line(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::printf("   ");
    std::vprintf(format, args);
    std::printf("\n");
    va_end(args);
    std::fflush(stdout);
}

std::string ratio_text(double ours, double reference) {
    // Written as a negation so that NaN is turned away along with zero and negative references.
    if (!(reference > 0))
        return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3fx", ours / reference);
    return buf;
}

double noise_of(const std::vector<double> &samples) {
    if (samples.size() < 2)
        return 0;
    const Stats s = stats_of(samples);
    if (samples.size() < 10)
        return s.max - s.min;
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    // With 20 samples p90 is index 17 and the lower bound index 2, so two samples are dropped at
    // each end.
    return s.p90 - sorted[sorted.size() / 10];
}

double wake_lateness_s() {
    // The first caller pays for the measurement, at least 40 x 20 ms = 0.8 s, so it should not
    // fall inside a timed stretch.
    static const double lateness = [] {
        std::vector<double> late;
        for (int i = 0; i < 40; ++i) {
            timeval tv{0, 20000};
            const double t0 = monotonic_s();
            ::select(0, nullptr, nullptr, nullptr, &tv);
            late.push_back(monotonic_s() - t0 - 0.02);
        }
        return stats_of(late).max;
    }();
    return lateness;
}

double noise_with_waits(const std::vector<double> &samples, int waits) {
    return noise_of(samples) + waits * wake_lateness_s();
}

std::string within_verdict(double figure, double ceiling, double noise) {
    char buf[160];
    const double over = figure - ceiling;
    if (over <= 0)
        std::snprintf(buf, sizeof buf, "goal met");
    else if (over <= noise)
        std::snprintf(buf, sizeof buf, "goal met within the noise (over by %.3g, noise %.3g)", over,
                      noise);
    else
        std::snprintf(buf, sizeof buf, "GOAL MISSED (over by %.3g, beyond the noise %.3g)", over,
                      noise);
    return buf;
}

std::string floor_verdict(double figure, double floor, double noise) {
    char buf[160];
    const double over = figure - floor;
    // With a floor of 0.45 and noise of 0.02, 0.46 is at the floor, 0.48 is missed above it and
    // 0.42 is missed below it.
    if (over > noise)
        std::snprintf(buf, sizeof buf,
                      "GOAL MISSED (over the floor by %.3g, beyond the noise %.3g)", over, noise);
    else if (over >= -noise)
        std::snprintf(buf, sizeof buf, "at the floor, %+.3g beyond it (noise %.3g)", over, noise);
    else
        std::snprintf(buf, sizeof buf,
                      "GOAL MISSED (under the floor by %.3g, beyond the noise %.3g: a wait ended "
                      "early)",
                      -over, noise);
    return buf;
}

namespace {
std::string &bench_name() {
    static std::string name = "bench";
    return name;
}
} // namespace

void set_bench_name(const std::string &name) {
    bench_name() = name;
}

void result(const std::string &key, double value, const char *unit) {
    // Opened on the first call only. An unset or empty variable, or a file that cannot be opened,
    // leaves null, and each call then returns without writing.
    static FILE *out = [] {
        const char *path = std::getenv("BENCH_RESULTS");
        return path && *path ? std::fopen(path, "a") : nullptr;
    }();
    if (!out)
        return;
    std::fprintf(out, "%s\t%s\t%.9g\t%s\n", bench_name().c_str(), key.c_str(), value, unit);
    std::fflush(out);
}

const char *verdict(bool met) {
    return met ? "goal met" : "GOAL MISSED";
}

void fail(const QString &why) {
    // Flushed first so that the report lines printed so far come before the message.
    std::fflush(stdout);
    std::fprintf(stderr, "benchmark failed: %s\n", qPrintable(why));
    std::exit(1);
}
