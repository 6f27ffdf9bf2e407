#include "device/scan.h"

#include "base/text.h"
#include "device/connection.h"
#include "device/link_watch.h"
#include "device/rules.h"
#include "device/session.h"
#include "link/endpoint.h"
#include "link/modbus_client.h"

#include <algorithm>
#include <set>

namespace {

// Digits only, no sign; a number too long for an ID is kept as one past the last.
std::optional<long long> id_number(const std::string &text) {
    const std::string t = trimmed(text);
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (t.size() > 6)
        return SLAVE_HIGH + 1LL;
    return std::stoll(t);
}

} // namespace

Result<std::vector<int>, IdsError> parse_ids(const std::string &text) {
    using Parsed = Result<std::vector<int>, IdsError>;
    std::vector<int> ids;
    std::set<int> seen;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string part =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (trimmed(part).empty())
            return Parsed::failure({IdsProblem::empty, part});
        const size_t dash = part.find('-');
        const auto first = id_number(part.substr(0, dash));
        const auto last = dash == std::string::npos ? first : id_number(part.substr(dash + 1));
        if (!first || !last)
            return Parsed::failure({IdsProblem::not_an_id, trimmed(part)});
        if (!slave_accepted(*first) || !slave_accepted(*last))
            return Parsed::failure({IdsProblem::outside, trimmed(part)});
        if (*first > *last)
            return Parsed::failure({IdsProblem::backwards, trimmed(part)});
        for (int id = int(*first); id <= int(*last); ++id)
            if (seen.insert(id).second)
                ids.push_back(id);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return Parsed::success(std::move(ids));
}

int scan_baud(const Session &session, const TransmitterMap &config) {
    const Target &t = session.target();
    return is_network(t.port) ? preselected_baud(config) : t.baud;
}

Ask scan_ask(const Session &session, int id, int baud, std::chrono::milliseconds wait) {
    Ask a = session.ask();
    a.slave = id;
    a.timeout = session.wire_time(SCAN_REQUEST_BYTES, baud) + wait;
    a.retries = 0;
    a.late_margin = std::chrono::milliseconds(0);
    a.framing_check = false;
    return a;
}

bool device_answered(const LinkError &e) {
    return e.kind == LinkFailure::exception && e.code != 10 && e.code != 11;
}

ScanReport scan_bus(Session &session, const ScanPlan &plan, const TransmitterMap &config,
                    const std::atomic<bool> &cancel, const ScanProgress &progress) {
    ScanReport report;
    std::vector<int> ids;
    std::copy_if(plan.ids.begin(), plan.ids.end(), std::back_inserter(ids),
                 [](int id) { return slave_accepted(id); });
    const int baud = scan_baud(session, config);
    for (const int id : ids) {
        if (cancel.load()) {
            report.stopped = true;
            break;
        }
        const auto probed = session.probe(scan_ask(session, id, baud, plan.wait), plan.read.type);
        if (probed.error && port_failed(*probed.error)) {
            report.line_failure = probed.error;
            break;
        }
        ++report.asked;
        const ScanFound *found = nullptr;
        bool line_failed = false;
        if (!probed.error || device_answered(*probed.error)) {
            ScanFound f;
            f.id = id;
            const WordsRead read = session.read_at(id, plan.read);
            if (read.error) {
                f.failure = read.error;
                line_failed = port_failed(*read.error);
                if (line_failed)
                    report.line_failure = read.error;
            } else {
                f.words = read.value;
                f.shown = shown_values(*read.value, plan.read, config);
            }
            report.found.push_back(std::move(f));
            found = &report.found.back();
        }
        if (progress)
            progress({id, report.asked, ids.size(), found});
        if (line_failed)
            break;
    }
    return report;
}
