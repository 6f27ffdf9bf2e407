// The command-line tool's batch of eight transmitters, every port at once against one port after
// another (--jobs 1), the search that both programs share, over 1 to 16 silent ports, and
// `korvel-cli find`'s exit once it has its answer.

#include "bench_support.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"

#include "device/search.h"
#include "paced_line.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Sizes {
    int batch_runs = 7;
    int search_runs = 3;
    std::vector<int> silent_ports = {1, 2, 4, 8, 16};
    int find_runs = 21;
};

Sizes parse(const QStringList &args) {
    Sizes n;
    if (args.contains("--quick")) {
        n.batch_runs = 2;
        n.search_runs = 1;
        n.find_runs = 7;
    }
    return n;
}

// A silent probe: its timeout, then the link's pause after a failed read.
constexpr double PROBE_S = 0.45;

std::vector<std::unique_ptr<SlaveFixture>> start_slaves(int n, bool silent) {
    std::vector<std::unique_ptr<SlaveFixture>> slaves;
    for (int i = 0; i < n; ++i) {
        SlaveOptions o = transmitter_slave(SlaveLine::own_pty);
        o.silent = silent;
        slaves.push_back(std::make_unique<SlaveFixture>());
        if (!slaves.back()->start(o))
            fail(slaves.back()->error());
    }
    return slaves;
}

void write_file(const QString &path, const QByteArray &data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        fail("cannot write " + path);
}

// One run of `korvel-cli batch`, in seconds from start to exit.
double run_batch(const QTemporaryDir &dir, const QStringList &extra, int expected_exit) {
    // Without this, a run that wrote no report would leave the previous one in place, and
    // row_seconds would read old times.
    QFile::remove(dir.filePath("report.csv"));
    QProcess p;
    QElapsedTimer t;
    // Started before the process, so the tool's launch and exit are part of the figure, as they
    // are for someone who calls it.
    t.start();
    p.start(KORVEL_CLI,
            QStringList{"batch", dir.filePath("plan.csv"), "--report", dir.filePath("report.csv"),
                        "--config", dir.filePath("config.json"), "--lang", "en"} +
                extra);
    // False after two minutes, and also when the tool could not be started at all.
    if (!p.waitForFinished(120000))
        fail("the batch did not end");
    const double s = t.nsecsElapsed() * 1e-9;
    if (p.exitCode() != expected_exit)
        fail(QString("the batch ended with %1: %2").arg(p.exitCode()).arg(QString(p.readAll())));
    return s;
}

// The rows' own durations, from the report's started and finished columns.
std::vector<double> row_seconds(const QString &report) {
    QFile f(report);
    if (!f.open(QIODevice::ReadOnly))
        fail("no report " + report);
    std::vector<double> out;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(',');
        if (fields.size() < 2)
            continue;
        // Counts from the end of the row, -2 for started and -1 for finished, so a comma inside a
        // quoted earlier field adds pieces without shifting these two.
        const auto at = [&](int k) {
            return QDateTime::fromString(QString(fields[fields.size() + k]), Qt::ISODateWithMs);
        };
        out.push_back(at(-2).msecsTo(at(-1)) * 1e-3);
    }
    return out;
}

// Times one plan run both ways. With `one_silent` the third slave stops answering, and the tool
// must then exit with 1 instead of 0, or the benchmark fails.
void batch(const Sizes &n, bool one_silent) {
    heading(one_silent ? "Batch of eight, one of them silent (korvel-cli batch)"
                       : "Batch of eight (korvel-cli batch)");
    QTemporaryDir dir;
    write_file(dir.filePath("config.json"), TRANSMITTER_JSON);
    auto slaves = start_slaves(8, false);
    if (one_silent)
        slaves[2]->set_silent(true);
    QByteArray plan = "tag,port,type,min,max\n";
    // Each row has its own port and a different lower limit: the third reads T3, its port, TC J,
    // 2, 100.
    for (size_t i = 0; i < slaves.size(); ++i)
        plan += QString("T%1,%2,TC J,%3,100\n").arg(i + 1).arg(slaves[i]->port()).arg(i).toUtf8();
    write_file(dir.filePath("plan.csv"), plan);
    std::vector<double> together, in_turn;
    const int exit = one_silent ? 1 : 0;
    // Alternated, so that drift in the machine's load falls on both alike.
    double slowest_share = 0;
    for (int k = 0; k < n.batch_runs; ++k) {
        together.push_back(run_batch(dir, {}, exit));
        in_turn.push_back(run_batch(dir, {"--jobs", "1"}, exit));
        // This is the report of the --jobs 1 run, the last one to write it. Its rows do not
        // overlap, so their sum stands for the whole batch in turn.
        const std::vector<double> rows = row_seconds(dir.filePath("report.csv"));
        // The mean over the runs of the slowest row's part: eight equal rows would give 1/8 =
        // 0.125, the best ratio that running them at once could reach.
        slowest_share += *std::max_element(rows.begin(), rows.end()) /
                         std::accumulate(rows.begin(), rows.end(), 0.0) / n.batch_runs;
    }
    const Stats a = stats_of(together), b = stats_of(in_turn);
    line("%-34s median %7.1f ms   min %7.1f   max %7.1f   (%zu runs)", "all ports at once",
         a.median * 1e3, a.min * 1e3, a.max * 1e3, a.n);
    line("%-34s median %7.1f ms   min %7.1f   max %7.1f", "one port after another (--jobs 1)",
         b.median * 1e3, b.min * 1e3, b.max * 1e3);
    // At once a batch cannot take less than its slowest row; in turn it takes them all.
    line("%-34s %s (the slowest row's share of all rows: %.3fx)", "at once / after another",
         ratio_text(a.median, b.median).c_str(), slowest_share);
    const std::string key = one_silent ? "batch8_silent" : "batch8";
    result(key + "_together_s", a.median, "s");
    result(key + "_in_turn_s", b.median, "s");
    result(key + "_ratio", a.median / b.median, "x");
}

// Times one search, its planning included. `stop` is never set, so the search ends by itself,
// either with a find or at the end of its plan.
double search_s(const std::vector<PortEntry> &ports, int chosen, const Json &config,
                SearchResult *out = nullptr) {
    ProbeThreads probes;
    std::atomic<bool> stop{false};
    const double t0 = monotonic_s();
    SearchResult r =
        search_transmitter(plan_search(ports, chosen, 1, config), config, stop, probes);
    const double s = monotonic_s() - t0;
    // Waited for after the clock is read: probes still winding down do not count in this search,
    // and they cannot run on into the next timed one.
    if (!probes.wait(std::chrono::seconds(10)))
        fail("a probe did not end");
    if (out)
        *out = std::move(r);
    return s;
}

void search(const Sizes &n) {
    heading("Search over silent ports (device/search, every port at one rate at once)");
    const Json config = Json::parse(TRANSMITTER_JSON);
    // 1.05 x 8 x 0.45 s = 3.78 s. The number of ports is left out on purpose, since the ports of
    // one rate are probed at once.
    const double bound = 1.05 * 8 * PROBE_S;
    line("bound: 1.05 x 8 rates x %.2f s = %.2f s, whatever the number of ports", PROBE_S, bound);
    for (const int ports : n.silent_ports) {
        auto slaves = start_slaves(ports, true);
        std::vector<PortEntry> listed;
        for (const auto &s : slaves)
            listed.push_back({s->port().toStdString(), "USB"});
        std::vector<double> t;
        for (int k = 0; k < n.search_runs; ++k)
            t.push_back(search_s(listed, 9600, config));
        const Stats s = stats_of(t);
        // The time for one port after another is computed, not measured: 16 ports would take 16 x
        // 8 x 0.45 = 57.6 s.
        line("%2d silent port%s   %6.3f s   (one after another: %6.2f s)   %s", ports,
             ports == 1 ? " " : "s", s.median, ports * 8 * PROBE_S,
             within_verdict(s.median, bound, noise_with_waits(t, 8)).c_str());
        result("search_silent_" + std::to_string(ports) + "_s", s.median, "s");
    }

    // 15 silent ports before the transmitter, which answers at the chosen rate.
    {
        auto slaves = start_slaves(16, true);
        // Only the last slave in the list answers, so the search has all the silent ones listed
        // before it.
        slaves.back()->set_silent(false);
        std::vector<PortEntry> listed;
        for (const auto &s : slaves)
            listed.push_back({s->port().toStdString(), "USB"});
        std::vector<double> t;
        for (int k = 0; k < n.search_runs; ++k) {
            SearchResult r;
            t.push_back(search_s(listed, 9600, config, &r));
            // A search that found nothing, or named another port, would give a time that says
            // nothing about finding this transmitter.
            if (!r.found || r.found->port != listed.back().name)
                fail("the transmitter after 15 silent ports was not found");
        }
        const Stats s = stats_of(t);
        line("found after 15 silent ports       %6.3f s   %s", s.median,
             within_verdict(s.median, 0.5, noise_with_waits(t, 1)).c_str());
        result("search_found_after_15_s", s.median, "s");
    }

    // Ports that cannot be opened: what one costs, on its own over the eight rates.
    {
        const std::vector<PortEntry> one = {{"/nonexistent/ttyUSB9", "USB"}};
        std::vector<PortEntry> sixteen;
        for (int i = 0; i < 16; ++i)
            sixteen.push_back({"/nonexistent/ttyUSB" + std::to_string(i), "USB"});
        std::vector<double> t1, t16;
        // These searches wait for no answer and are short, so they are repeated five times as
        // often: 15 times by default, 5 with --quick. Dividing by 8 gives the cost of one rate.
        for (int k = 0; k < 5 * n.search_runs; ++k) {
            t1.push_back(search_s(one, 9600, config) / 8);
            t16.push_back(search_s(sixteen, 9600, config) / 8);
        }
        // Only the single port is held to a limit, 5 ms per rate; the figure for sixteen is
        // printed for comparison.
        line("an unopenable port, per rate     %6.3f ms   %s", stats_of(t1).median * 1e3,
             within_verdict(stats_of(t1).median, 0.005, noise_of(t1)).c_str());
        line("16 unopenable ports, per rate    %6.3f ms", stats_of(t16).median * 1e3);
        result("search_unopenable_per_rate_s", stats_of(t1).median, "s");
    }
}

// One `korvel-cli find`, timed from its start: to the first line of its answer on standard
// output, and to its exit. Spawned here and read with poll(): QProcess's own notices would add
// their latency to both.
struct FindRun {
    double answer_s = -1, exit_s = -1;
    QByteArray first_line;
};

FindRun run_find(const QStringList &args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        fail("no pipe");
    std::vector<QByteArray> words{QByteArray(KORVEL_CLI)};
    for (const QString &a : args)
        words.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    FindRun run;
    pid_t pid = -1;
    const double t0 = monotonic_s();
    const int spawned = posix_spawn(&pid, KORVEL_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0)
        fail("korvel-cli did not start");
    QByteArray got;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            fail("korvel-cli find said nothing for 20 s");
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, int(n));
        if (run.answer_s < 0 && got.contains('\n')) {
            run.answer_s = monotonic_s() - t0;
            run.first_line = got.left(got.indexOf('\n'));
        }
    }
    ::close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_s = monotonic_s() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || run.answer_s < 0)
        fail("korvel-cli find did not find the transmitter: " + QString(got));
    return run;
}

// `korvel-cli find` with the transmitter on the first of eight ports and seven silent ports
// after it: it has its answer once the first port answered, and exits then, its silent probes'
// waits cut short. Beside it the same with the transmitter's port alone (the program's own end,
// with no other probe), and with the transmitter behind a line paced at 9600 baud, whose answer
// takes what a real line's does.
void find_exit(const Sizes &n) {
    heading("korvel-cli find: its answer and its exit (the transmitter first, 7 silent ports)");
    QTemporaryDir dir;
    write_file(dir.filePath("config.json"), TRANSMITTER_JSON);
    // Two transmitters: the relay holds its slave's port.
    auto transmitter = start_slaves(2, false);
    auto silent = start_slaves(7, true);
    PacedLine paced;
    if (!paced.start(transmitter.back()->port()))
        fail(paced.error());
    const auto port_list = [&](const QString &name, const QString &first, bool with_silent) {
        QByteArray text = (first + "\tUSB\n").toUtf8();
        if (with_silent)
            for (const auto &s : silent)
                text += (s->port() + "\tUSB\n").toUtf8();
        write_file(dir.filePath(name), text);
        return QStringList{
            "find",   "--port-list", dir.filePath(name), "--config", dir.filePath("config.json"),
            "--lang", "en",          "--baud",           "9600"};
    };
    struct Case {
        const char *label = "";
        const char *key = "";
        QString port;             // where the transmitter is found
        bool with_silent = false; // the silent ports after it
        QStringList args;
        std::vector<double> answer, exit, ratio;
    };
    const QString first = transmitter.front()->port();
    std::vector<Case> cases;
    const auto add = [&](const char *label, const char *key, const QString &port, bool silent) {
        Case c;
        c.label = label;
        c.key = key;
        c.port = port;
        c.with_silent = silent;
        c.args = port_list(QString(key) + ".txt", port, silent);
        cases.push_back(std::move(c));
    };
    add("pty, the transmitter then 7 silent", "find_first_of_8", first, true);
    add("pty, the transmitter alone", "find_alone", first, false);
    add("paced 9600, then 7 silent", "find_paced_first_of_8", paced.port(), true);
    // In turns, so that a drift of the machine's load falls on every case alike.
    for (int k = 0; k < n.find_runs; ++k)
        for (Case &c : cases) {
            const FindRun r = run_find(c.args);
            if (!r.first_line.contains(c.port.toUtf8()))
                fail("korvel-cli find answered: " + QString(r.first_line));
            c.answer.push_back(r.answer_s);
            c.exit.push_back(r.exit_s);
            c.ratio.push_back(r.exit_s / r.answer_s);
        }
    line("goal: the exit within 1.10x of the answer's time, both from the start (%d runs each)",
         n.find_runs);
    for (const Case &c : cases) {
        const Stats a = stats_of(c.answer), e = stats_of(c.exit), q = stats_of(c.ratio);
        std::vector<double> after;
        for (size_t i = 0; i < c.exit.size(); ++i)
            after.push_back(c.exit[i] - c.answer[i]);
        // With no other port there is nothing to wait for: the program's own end, the anchor.
        const bool anchor = !c.with_silent;
        line("%-36s answer %7.2f ms   exit %7.2f ms (max %7.2f)   exit - answer %6.3f ms   "
             "%.3fx   %s",
             c.label, a.median * 1e3, e.median * 1e3, e.max * 1e3, stats_of(after).median * 1e3,
             q.median,
             anchor ? "(the anchor: the program's own end)"
                    : within_verdict(q.median, 1.10, noise_of(c.ratio)).c_str());
        result(std::string(c.key) + ".answer_ms", a.median * 1e3, "ms");
        result(std::string(c.key) + ".exit_ms", e.median * 1e3, "ms");
        result(std::string(c.key) + ".exit_after_answer_ms", stats_of(after).median * 1e3, "ms");
        result(std::string(c.key) + ".ratio", q.median, "x");
    }
    line("on a pty the answer takes a few ms: the program's own end is a tenth of it and more");
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    set_bench_name("bench_batch");
    const Sizes n = parse(app.arguments());
    const QString missing = SlaveFixture::missing();
    if (!missing.isEmpty())
        fail(missing);
    batch(n, false);
    batch(n, true);
    search(n);
    find_exit(n);
    return 0;
}
