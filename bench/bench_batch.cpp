// The command-line tool's batch of eight transmitters, every port at once against one port after
// another (--jobs 1), and the search that both programs share, over 1 to 16 silent ports.

#include "bench_support.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"

#include "device/search.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace {

struct Sizes {
    int batch_runs = 7;
    int search_runs = 3;
    std::vector<int> silent_ports = {1, 2, 4, 8, 16};
};

Sizes parse(const QStringList &args) {
    Sizes n;
    if (args.contains("--quick")) {
        n.batch_runs = 2;
        n.search_runs = 1;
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
    QFile::remove(dir.filePath("report.csv"));
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(KORVEL_CLI,
            QStringList{"batch", dir.filePath("plan.csv"), "--report", dir.filePath("report.csv"),
                        "--config", dir.filePath("config.json"), "--lang", "en"} +
                extra);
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
        const auto at = [&](int k) {
            return QDateTime::fromString(QString(fields[fields.size() + k]), Qt::ISODateWithMs);
        };
        out.push_back(at(-2).msecsTo(at(-1)) * 1e-3);
    }
    return out;
}

void batch(const Sizes &n, bool one_silent) {
    heading(one_silent ? "Batch of eight, one of them silent (korvel-cli batch)"
                       : "Batch of eight (korvel-cli batch)");
    QTemporaryDir dir;
    write_file(dir.filePath("config.json"), TRANSMITTER_JSON);
    auto slaves = start_slaves(8, false);
    if (one_silent)
        slaves[2]->set_silent(true);
    QByteArray plan = "tag,port,type,min,max\n";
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
        const std::vector<double> rows = row_seconds(dir.filePath("report.csv"));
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

double search_s(const std::vector<PortEntry> &ports, int chosen, const Json &config,
                SearchResult *out = nullptr) {
    ProbeThreads probes;
    std::atomic<bool> stop{false};
    const double t0 = monotonic_s();
    SearchResult r =
        search_transmitter(plan_search(ports, chosen, 1, config), config, stop, probes);
    const double s = monotonic_s() - t0;
    if (!probes.wait(std::chrono::seconds(10)))
        fail("a probe did not end");
    if (out)
        *out = std::move(r);
    return s;
}

void search(const Sizes &n) {
    heading("Search over silent ports (device/search, every port at one rate at once)");
    const Json config = Json::parse(TRANSMITTER_JSON);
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
        line("%2d silent port%s   %6.3f s   (one after another: %6.2f s)   %s", ports,
             ports == 1 ? " " : "s", s.median, ports * 8 * PROBE_S,
             within_verdict(s.median, bound, noise_with_waits(t, 8)).c_str());
        result("search_silent_" + std::to_string(ports) + "_s", s.median, "s");
    }

    // 15 silent ports before the transmitter, which answers at the chosen rate.
    {
        auto slaves = start_slaves(16, true);
        slaves.back()->set_silent(false);
        std::vector<PortEntry> listed;
        for (const auto &s : slaves)
            listed.push_back({s->port().toStdString(), "USB"});
        std::vector<double> t;
        for (int k = 0; k < n.search_runs; ++k) {
            SearchResult r;
            t.push_back(search_s(listed, 9600, config, &r));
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
        for (int k = 0; k < 5 * n.search_runs; ++k) {
            t1.push_back(search_s(one, 9600, config) / 8);
            t16.push_back(search_s(sixteen, 9600, config) / 8);
        }
        line("an unopenable port, per rate     %6.3f ms   %s", stats_of(t1).median * 1e3,
             within_verdict(stats_of(t1).median, 0.005, noise_of(t1)).c_str());
        line("16 unopenable ports, per rate    %6.3f ms", stats_of(t16).median * 1e3);
        result("search_unopenable_per_rate_s", stats_of(t1).median, "s");
    }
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
    return 0;
}
