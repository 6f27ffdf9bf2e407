// A scan of a bus where no device answers: every ID asked on one open line at 115200, against
// what its design costs, each ID its request's time on the wire plus the scan's wait.

#include "bench_support.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"

#include "app/transmitter_map.h"
#include "device/scan.h"
#include "device/session.h"
#include "device/settings.h"
#include "link/modbus_client.h"

#include <QCoreApplication>

#include <atomic>

namespace {

// Used for the session and for the computed wire time alike, so the anchor describes the line that
// is really opened.
constexpr int BAUD = 115200;
// The goal: a scan within this of its design.
constexpr double SCAN_GOAL = 1.10;

struct Sizes {
    int scans = 3;
};

// Gives -1 when the load cannot be read, a value no real load has, so the report goes on without
// it.
double load_1min() {
    double l = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1)
            l = -1;
        std::fclose(f);
    }
    return l;
}

void silent_bus(const Sizes &n) {
    heading("1. Scan of 247 silent IDs at 115200 baud");
    const std::vector<int> ids = *parse_ids("1-247").value;
    const TransmitterMap config(Json::parse(TRANSMITTER_JSON));
    const Checked<ReadPlan> read = plan_read(config);
    if (!read.ok())
        fail(QStringLiteral("the transmitter's configuration gives no read"));
    Wire w;
    w.baud = BAUD;
    const double wait_s = std::chrono::duration<double>(SCAN_WAIT).count();
    // What one silent ID costs: its request's bytes at the line's speed, then the whole wait, as
    // no answer ends it early. The silence between frames is left out here and reported apart
    // below.
    const double per_id = SCAN_REQUEST_BYTES * w.char_s() + wait_s;
    const double bound = double(ids.size()) * per_id;
    line("The test slave on its own pty, silent (it logs every request and answers none); one");
    line("Session opened at %d, scan_bus over IDs 1-247 (%zu IDs), %d scan%s, load %.2f.", BAUD,
         ids.size(), n.scans, n.scans == 1 ? "" : "s", load_1min());
    line("Anchor: %zu x (the request's %d bytes on the wire, %.3f ms, + the scan's wait %.0f ms)",
         ids.size(), SCAN_REQUEST_BYTES, SCAN_REQUEST_BYTES * w.char_s() * 1e3, wait_s * 1e3);
    line("= %.4f s. A pty carries the bytes at once: the wire time is waited, not spent.", bound);

    // totals gets one entry a scan, steps one for each call of the scan's callback, gathered over
    // all the scans.
    std::vector<double> totals, steps;
    size_t requests = 0, found = 0;
    for (int s = 0; s < n.scans; ++s) {
        // A new slave for each scan, so its log starts empty and the count awaited below is that
        // of this scan alone.
        SlaveFixture slave;
        SlaveOptions o;
        o.silent = true;
        o.own_pty = true;
        if (!slave.start(o))
            fail(slave.error());
        auto made = Session::make(config, Target{slave.port().toStdString(), BAUD, 1});
        if (made.error)
            fail(QStringLiteral("no session for %1").arg(slave.port()));
        const std::shared_ptr<Session> session = *made.value;
        if (session->open().error)
            fail("cannot open " + slave.port());
        ScanPlan plan;
        plan.ids = ids;
        plan.read = *read.value;
        // Never set, so the scan runs to its end.
        const std::atomic<bool> cancel{false};
        const double t0 = monotonic_s();
        // Starting from t0 puts the scan's own start-up into the first step.
        double last = t0;
        // The callback measures the gap since the previous call, so each step holds the request,
        // the wait and the overhead between them.
        const ScanReport r = scan_bus(*session, plan, config, cancel, [&](const ScanStep &) {
            const double now = monotonic_s();
            steps.push_back(now - last);
            last = now;
        });
        totals.push_back(monotonic_s() - t0);
        session->close();
        // A scan that stopped early would look fast, so it ends the benchmark instead of entering
        // the figures.
        if (r.asked != ids.size() || r.stopped || r.line_failure)
            fail(QStringLiteral("the scan asked %1 of %2 IDs").arg(r.asked).arg(ids.size()));
        found += r.found.size();
        // The slave keeps its log on its own side of the pty, so it is given time to reach the
        // full count before the requests are added up.
        if (!slave.wait_for_requests(int(ids.size()), 5000))
            fail(QStringLiteral("the slave logged fewer requests than IDs asked"));
        requests += size_t(slave.requests().size());
    }
    // The anchor charges the full wait for every ID, which holds only if none answered.
    if (found != 0)
        fail(QStringLiteral("a silent bus gave %1 devices").arg(found));
    const Stats t = stats_of(totals), st = stats_of(steps);
    // Each scan has 247 timed waits, and each may wake late, so the noise allowed for grows with
    // the number of IDs.
    const double noise = noise_with_waits(totals, int(ids.size()));
    line("scan, median %.4f s (min %.4f, max %.4f); anchor %.4f s: %s", t.median, t.min, t.max,
         bound, ratio_text(t.median, bound).c_str());
    line("goal, within %.2fx of the anchor (%.4f s): %s", SCAN_GOAL, SCAN_GOAL * bound,
         within_verdict(t.median, SCAN_GOAL * bound, noise).c_str());
    line("per ID: median %.3f ms, p90 %.3f ms, max %.3f ms; anchor %.3f ms", st.median * 1e3,
         st.p90 * 1e3, st.max * 1e3, per_id * 1e3);
    line("composition: the wait %.3f ms + the silence the framing keeps before each request",
         per_id * 1e3);
    // The last figure is the median step less the anchor's share and the framing's silence: the
    // overhead the design does not explain. Since the anchor leaves the silence out, the 10%
    // margin of the goal has to cover it as well.
    line("(%.3f ms) = %.3f ms an ID, %.4f s a scan by design; beyond that %.3f ms an ID",
         w.silence_s() * 1e3, (per_id + w.silence_s()) * 1e3,
         double(ids.size()) * (per_id + w.silence_s()), (st.median - per_id - w.silence_s()) * 1e3);
    // With 3 scans, 741 requests are expected for 741 IDs asked.
    line("requests the slave logged: %zu for %zu IDs asked; devices found: %zu", requests,
         ids.size() * size_t(n.scans), found);
    result("scan.silent_247.median_s", t.median, "s");
    result("scan.silent_247.ratio", t.median / bound, "x");
    result("scan.silent_247.per_id_ms", st.median * 1e3, "ms");
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    set_bench_name("bench_scan");
    Sizes n;
    // A single scan, so the median, least and greatest totals are the same figure.
    if (app.arguments().contains(QStringLiteral("--quick")))
        n = {1};
    // A text that is not empty says what the slave lacks; checking it first ends the run before
    // anything is measured.
    const QString missing = SlaveFixture::missing();
    if (!missing.isEmpty())
        fail(missing);
    // Printed before the scan so that a reader can weigh its verdict against this machine's timer.
    line("this machine wakes a thread from a timed wait %.3f ms late at worst (40 waits of 20 ms):",
         wake_lateness_s() * 1e3);
    line("every designed wait in a bound counts that much as noise");
    silent_bus(n);
    return 0;
}
