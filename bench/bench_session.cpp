// A long session: link-watch cycles against a device that drops one request in ten, then reads
// and saves interleaved with polls; the process must not grow, and no two frames may collide.

#include "window_support.h"

#include "window/serial_worker.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <cstdlib>
#include <map>

namespace {

struct Sizes {
    int polls = 20000;
    int rw_cycles = 5000;
    double timeout = 0.02;
};

// Follows the slave's request log as it grows, reading only what is new: the fixture's
// requests() parses the whole log, too slow to call once per poll.
class LogTail {
  public:
    explicit LogTail(const QString &path) : file_(path) {}
    int lines() {
        if (!file_.isOpen() && !file_.open(QIODevice::ReadOnly))
            return 0;
        partial_ += file_.readAll();
        int end;
        while ((end = partial_.indexOf('\n')) >= 0) {
            answered_.push_back(
                QJsonDocument::fromJson(partial_.left(end)).object().value("answered").toBool());
            partial_.remove(0, end + 1);
        }
        return int(answered_.size());
    }
    // Line `i`, counted from 0. A dropped request and its retry may arrive in one read, so the
    // line asked about is never simply the last.
    bool answered(int i) const { return i < int(answered_.size()) && answered_[size_t(i)]; }

  private:
    QFile file_;
    QByteArray partial_;
    std::vector<bool> answered_;
};

QString log_path(const SlaveFixture &s) {
    // The fixture keeps its log beside the link it creates.
    return QFileInfo(s.port()).absolutePath() + QStringLiteral("/requests.jsonl");
}

void figures(const char *when, const ProcFigures &f, double elapsed) {
    line("%-28s VmRSS %7ld kB   threads %3d   %8.1f s", when, f.rss_kb, f.threads, elapsed);
}

// The process's own figures once the deferred deletions of finished workers have run.
ProcFigures settled() {
    pump_for(50);
    return proc_figures();
}

struct Watch {
    int polls = 0, drops = 0, failed_polls = 0;
};

Watch link_watch(SlaveFixture &slave, MainWindow &w, const Sizes &n, const double t0) {
    heading("6a. Long session: link-watch cycles (poll_device, then wait for `polling` to clear)");
    line("%d polls; before every tenth the slave is silenced until it has logged (and dropped)",
         n.polls);
    line("the request, so the link's one retry answers. Link timeout %.3f s from config.json:",
         n.timeout);
    line("with the connection's 0.5 s a drop would cost over a second (see 2.).");
    LogTail log(log_path(slave));
    Watch watch;
    const ProcFigures start = settled();
    figures("start", start, monotonic_s() - t0);
    ProcFigures warm;
    const int report_every = std::max(1, n.polls / 10);
    std::vector<double> normal, dropped;
    int logged = 4; // the read on connecting
    for (int i = 0; i < n.polls; ++i) {
        const bool drop = i % 10 == 9;
        if (drop) {
            // The slave logs an exchange just after answering it, and a poll whose answer came
            // later than the 20 ms timeout was retried: the log is read once it has settled, so
            // that the last line cannot pass for the request about to be dropped.
            if (!pump_until([&] { return log.lines() >= logged; }, 10000))
                fail("the slave's log fell behind");
            for (int seen = -1; seen != log.lines();) {
                seen = log.lines();
                pump_for(20);
            }
            logged = log.lines();
            if (!slave.set_silent(true))
                fail("the slave is not running");
        }
        const double c0 = monotonic_s();
        seams(w).poll_device();
        if (!seams(w).polling)
            fail(QStringLiteral("poll %1 did not start").arg(i));
        if (drop) {
            if (!pump_until([&] { return log.lines() > logged; }, 10000))
                fail("the silenced slave logged nothing");
            slave.set_silent(false);
            if (log.answered(logged))
                fail(QStringLiteral("the silenced slave answered poll %1").arg(i));
            ++watch.drops;
        }
        if (!pump_until([&] { return !seams(w).polling; }, 10000))
            fail(QStringLiteral("poll %1 did not end").arg(i));
        (drop ? dropped : normal).push_back(monotonic_s() - c0);
        logged += drop ? 2 : 1; // at least; resynchronised before the next drop
        ++watch.polls;
        // By what the indicator shows: the same test on every commit the bench is run against.
        if (!w.ui().get<QLabel>("lbl_conn")->text().endsWith(seams(w).say("conn_active")))
            ++watch.failed_polls;
        if (!w.link_open())
            fail(QStringLiteral("the link was lost at poll %1").arg(i));
        if (i + 1 == report_every)
            warm = settled();
        if ((i + 1) % report_every == 0)
            figures(qPrintable(QStringLiteral("after %1 polls").arg(i + 1)), settled(),
                    monotonic_s() - t0);
    }
    const ProcFigures end = settled();
    const Stats a = stats_of(normal), d = stats_of(dropped);
    line("poll cycle, answered at once: median %.3f ms, p90 %.3f ms (%zu)", a.median * 1e3,
         a.p90 * 1e3, a.n);
    line("poll cycle, first request dropped: median %.1f ms, p90 %.1f ms (%zu)", d.median * 1e3,
         d.p90 * 1e3, d.n);
    line("polls that failed (both attempts lost): %d", watch.failed_polls);
    const long growth = end.rss_kb - warm.rss_kb;
    line("VmRSS start %ld kB, after the first tenth %ld kB, end %ld kB: %+ld kB since the first",
         start.rss_kb, warm.rss_kb, end.rss_kb, growth);
    line("tenth, %+ld kB since start; threads start %d, end %d", end.rss_kb - start.rss_kb,
         start.threads, end.threads);
    line("no growth beyond noise (within 512 kB after the first tenth): %s; threads back: %s",
         verdict(growth <= 512), verdict(end.threads == start.threads));
    result("watch.rss_growth_kb", double(growth), "kB");
    result("watch.poll_median_ms", a.median * 1e3, "ms");
    line("SerialWorker objects left in the window: %d",
         int(w.findChildren<SerialWorker *>().size()));
    return watch;
}

int read_save(MainWindow &w, const Sizes &n, const double t0) {
    heading("6b. Reads and saves interleaved with polls");
    line("%d cycles of: poll_device + read_all started together, then poll_device + save_all;",
         n.rw_cycles);
    line("the link's lock is all that keeps their frames apart. A new window, with the");
    line("connection's timeout of 0.5 s.");
    const ProcFigures start = settled();
    figures("start", start, monotonic_s() - t0);
    ProcFigures warm;
    const int report_every = std::max(1, n.rw_cycles / 5);
    std::vector<double> cycle;
    for (int i = 0; i < n.rw_cycles; ++i) {
        const double c0 = monotonic_s();
        seams(w).poll_device();
        run_op(
            w, [&] { w.read_all(); },
            [&] { return !seams(w).polling && !seams(w).busy && status_of(w) == READ_DONE; },
            "read_all");
        seams(w).poll_device();
        run_op(
            w, [&] { w.save_all(); },
            [&] { return !seams(w).polling && !seams(w).busy && status_of(w) == SAVED; },
            "save_all");
        cycle.push_back(monotonic_s() - c0);
        if (!w.link_open())
            fail(QStringLiteral("the link was lost at cycle %1").arg(i));
        if (i + 1 == report_every)
            warm = settled();
        if ((i + 1) % report_every == 0)
            figures(qPrintable(QStringLiteral("after %1 cycles").arg(i + 1)), settled(),
                    monotonic_s() - t0);
    }
    const ProcFigures end = settled();
    const Stats c = stats_of(cycle);
    const long growth = end.rss_kb - warm.rss_kb;
    line("cycle (9 exchanges): median %.3f ms, p90 %.3f ms", c.median * 1e3, c.p90 * 1e3);
    result("read_save.cycle_median_ms", c.median * 1e3, "ms");
    line("VmRSS %+ld kB since start, %+ld kB since the first fifth; threads start %d, end %d",
         end.rss_kb - start.rss_kb, growth, start.threads, end.threads);
    line("no growth beyond noise (within 512 kB after the first fifth): %s; threads back: %s",
         verdict(growth <= 512), verdict(end.threads == start.threads));
    return n.rw_cycles;
}

// How many requests the log holds against how many were planned: more are retries after an answer
// came later than the timeout, fewer are frames that never arrived whole.
void planned_line(const char *part, int logged, int planned) {
    const char *what = logged == planned  ? "all arrived whole"
                       : logged > planned ? "all arrived; the extra are retries after late answers"
                                          : "FRAMES MISSING (collided or lost)";
    line("%-12s requests logged %6d, planned %6d: %s", part, logged, planned, what);
}

void frames_apart(const SlaveFixture &slave, const Watch &watch, int watch_logged, int rw_cycles) {
    heading("6c. The slave's log: did any two frames overlap?");
    const QList<SlaveRequest> log = slave.requests();
    int overlaps = 0, unanswered = 0;
    double closest = 1e9;
    for (int i = 0; i < log.size(); ++i) {
        unanswered += !log[i].answered;
        if (i == 0)
            continue;
        overlaps += log[i].start < log[i - 1].end;
        closest = std::min(closest, log[i].start - log[i - 1].t);
    }
    // Each part starts with the four reads of connecting; every drop adds the retry.
    planned_line("link watch:", watch_logged, 4 + watch.polls + watch.drops);
    const QList<SlaveRequest> rw = log.mid(watch_logged + 4);
    planned_line("read/save:", int(rw.size()) + 4, 4 + 9 * rw_cycles);
    line("  (bytes of two frames mixed on the line would fail the CRC and never reach the log)");
    std::map<int, int> functions;
    for (const SlaveRequest &r : rw)
        ++functions[r.function];
    const bool counts_right = functions[3] == 5 * rw_cycles && functions[4] == rw_cycles &&
                              functions[16] == rw_cycles && functions[6] == 2 * rw_cycles;
    // Where each cycle's polls landed: the lock was only put to the test where a poll's frame
    // came between the read's or the save's own.
    const auto pattern = [&](int from, int count) {
        QString p;
        for (int k = from; k < from + count && k < rw.size(); ++k)
            p += QStringLiteral("%1@%2 ").arg(rw[k].function).arg(rw[k].address);
        return p;
    };
    int poll_within_read = 0, poll_within_save = 0;
    for (int c = 0; counts_right && c + 9 <= rw.size(); c += 9) {
        poll_within_read += pattern(c, 5) != QLatin1String("3@0 3@0 3@1 3@2 4@0 ");
        poll_within_save += pattern(c + 5, 4) != QLatin1String("3@0 16@0 6@1 6@2 ");
    }
    line("request starting before the previous one ended: %d (%s)", overlaps,
         overlaps == 0 ? "none" : "OVERLAP");
    line("closest request after the previous answer was written: %.3f ms", closest * 1e3);
    line("unanswered: %d (%d dropped on purpose)", unanswered, watch.drops);
    line("read/save by function: FC3 %d, FC4 %d, FC16 %d, FC6 %d: %s", functions[3], functions[4],
         functions[16], functions[6], counts_right ? "as sent" : "NOT AS SENT");
    if (counts_right)
        line("cycles whose poll frame went amid or after the read's: %d of %d, the save's: %d",
             poll_within_read, rw_cycles, poll_within_save);
}

QByteArray config_with(double timeout) {
    return QStringLiteral(R"({
      "baudrate": 9600, "timeout": %1,
      "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0},
      "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3},
      "min_scale": 10, "max_scale": 10})")
        .arg(timeout)
        .toUtf8();
}

Sizes parse(const QStringList &args) {
    Sizes n;
    if (args.contains(QStringLiteral("--quick")))
        n = {2000, 500, 0.02};
    const auto value = [&](const char *name) -> QString {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
    };
    bool ok = true;
    if (!value("--polls").isEmpty())
        n.polls = value("--polls").toInt(&ok);
    if (ok && !value("--rw-cycles").isEmpty())
        n.rw_cycles = value("--rw-cycles").toInt(&ok);
    if (ok && !value("--timeout").isEmpty())
        n.timeout = value("--timeout").toDouble(&ok);
    if (!ok || n.polls < 10 || n.rw_cycles < 1 || !(n.timeout >= 0.01))
        fail("usage: bench_session [--quick] [--polls N>=10] [--rw-cycles N>=1] "
             "[--timeout SECONDS>=0.01]");
    return n;
}

} // namespace

int main(int argc, char **argv) {
    offscreen_unless_told();
    QApplication app(argc, argv);
    set_bench_name("bench_session");
    const Sizes n = parse(app.arguments());
    const QString missing = SlaveFixture::missing();
    if (!missing.isEmpty())
        fail(missing);
    const double t0 = monotonic_s();
    SlaveFixture slave;
    if (!slave.start(transmitter_slave()))
        fail(slave.error());
    Watch watch;
    int watch_logged = 0;
    const QVector<PortInfo> port = {{slave.port(), "test slave"}};
    {
        auto w = window_on(config_with(n.timeout), port);
        connect_window(*w);
        watch = link_watch(slave, *w, n, t0);
    }
    // Late lines of the watch must not be counted with the reads and saves.
    slave.wait_for_requests(4 + watch.polls + watch.drops, 5000);
    watch_logged = slave.requests().size();
    int cycles = 0;
    {
        // The connection's own timeout here: nothing is dropped, and none may be retried.
        auto w = window_on(config_with(0.5), port);
        connect_window(*w);
        cycles = read_save(*w, n, t0);
    }
    frames_apart(slave, watch, watch_logged, cycles);
    line("session took %.1f s", monotonic_s() - t0);
    remove_config();
    return 0;
}
