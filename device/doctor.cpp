#include "device/doctor.h"

#include "device/connection.h"
#include "device/rules.h"
#include "device/search.h"
#include "link/modbus_client.h"
#include "link/name_lookup.h"
#include "link/raw_exchange.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sys/sysmacros.h>
#endif

namespace {

// Every frame one link's exchanges carried, in order.
class Heard {
  public:
    explicit Heard(FrameTap outer) : outer_(std::move(outer)) {}

    FrameTap tap() {
        return [this](const FrameRecord &r) {
            if (outer_)
                outer_(r);
            const std::lock_guard<std::mutex> guard(lock_);
            frames_.push_back(r);
        };
    }
    std::vector<FrameRecord> frames() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }

  private:
    const FrameTap outer_;
    mutable std::mutex lock_; // guards `frames_`: a tap may be told on any thread
    std::vector<FrameRecord> frames_;
};

struct ProbeRead {
    bool answered = false;
    std::optional<LinkError> failure;
    std::optional<double> answer_ms;
    bool late = false;
    std::vector<FrameRecord> frames;
};

LinkSettings doctor_settings(const Framing &framing, const DoctorPlan &plan, int baud, int slave,
                             double timeout) {
    LinkSettings s = link_settings(framing, {plan.port, baud, slave});
    s.timeout = timeout;
    s.retries = 0;
    // Each probe is at another rate or ID, where the last one's late answer is what is looked
    // for, not something to wait out.
    s.port_wide_hold_off = false;
    return s;
}

// Whether `bytes` begin with a whole frame, its CRC good, that answers `request` (CRC
// included): its regular answer, or the device's exception answer.
bool answer_to(const std::vector<uint8_t> &request, const std::vector<uint8_t> &bytes) {
    if (request.size() < 2 || bytes.size() < 5 || bytes[0] != request[0])
        return false;
    const bool exception = bytes[1] == (request[1] | 0x80);
    const size_t n = expected_length(bytes, false);
    if (n < 5 || n > bytes.size())
        return false;
    const uint16_t crc = frame_crc(bytes.data(), n - 2);
    if (bytes[n - 2] != (crc & 0xFF) || bytes[n - 1] != (crc >> 8))
        return false;
    return exception || answers(request, {bytes.begin(), bytes.begin() + std::ptrdiff_t(n)});
}

// One read of the holding register at `address` on a link of its own. With `listen_late`, a
// read that timed out is made once more: the link waits out the first request's answer
// first, and reads (and tells) what came meanwhile.
ProbeRead probe(LinkSettings settings, int address, FrameTap outer, bool listen_late) {
    const double timeout = settings.timeout;
    ProbeRead p;
    Heard heard(std::move(outer));
    settings.tap = heard.tap();
    {
        ModbusRTU link(std::move(settings));
        if (!link.connect()) {
            p.failure = link.open_failure();
            return p;
        }
        RegisterResult r = link.read_register(address);
        if (listen_late && r.error && r.error->kind == LinkFailure::timeout)
            r = link.read_register(address);
        p.answered = !r.error || is_exception(*r.error);
        p.failure = r.error;
        // What came was not the answer (an echo, noise, another device's frame): the answer
        // may still be on its way. It is let come, so that the next probe's flush discards it
        // rather than its read taking it for its own.
        const auto stray = [&](LinkFailure kind) { return r.error && r.error->kind == kind; };
        if (stray(LinkFailure::bad_crc) || stray(LinkFailure::bad_data) ||
            stray(LinkFailure::wrong_slave))
            std::this_thread::sleep_for(std::chrono::duration<double>(timeout));
    }
    p.frames = heard.frames();
    const std::vector<uint8_t> *request = nullptr;
    for (const FrameRecord &f : p.frames) {
        if (f.sent())
            request = &f.bytes;
        else if (f.kind == FrameKind::late_answer && request && answer_to(*request, f.bytes))
            p.late = true;
        else if (f.kind == FrameKind::answer || f.kind == FrameKind::exception)
            p.answer_ms = f.turnaround_ms;
    }
    return p;
}

// An adapter whose receiver stays on while it sends hears the request itself: what arrived is
// the request, or its start as far as the link read it. Four bytes at least, so that no answer
// to a read is taken for one (its third byte is a count, where a read has its address).
bool is_echo(const std::vector<uint8_t> &request, const std::vector<uint8_t> &heard) {
    const size_t n = std::min(request.size(), heard.size());
    return n >= 4 && std::equal(heard.begin(), heard.begin() + std::ptrdiff_t(n), request.begin());
}

// Counts the requests and keeps the first echo of one, or a longer one heard later: a link
// reads only as much of an echo as it takes for an answer.
void look_for_echo(const std::vector<FrameRecord> &frames, DoctorReport &report) {
    const std::vector<uint8_t> *request = nullptr;
    for (const FrameRecord &f : frames) {
        if (f.sent()) {
            ++report.requests;
            request = &f.bytes;
        } else if (request && is_echo(*request, f.bytes) &&
                   (!report.echo || f.bytes.size() > report.echo->size())) {
            report.echo = f.bytes;
        }
    }
}

// Whether `bytes` are one whole frame of the length its header gives, its CRC good.
bool whole_frame(const std::vector<uint8_t> &bytes) {
    const size_t n = expected_length(bytes, false);
    if (n < 5 || n != bytes.size())
        return false;
    const uint16_t crc = frame_crc(bytes.data(), n - 2);
    return bytes[n - 2] == (crc & 0xFF) && bytes[n - 1] == (crc >> 8);
}

// What came back past the echo of `request`: empty while the echo (or only the echo) is all
// there is; everything when it does not begin with the echo.
std::vector<uint8_t> past_echo(const std::vector<uint8_t> &request,
                               const std::vector<uint8_t> &bytes) {
    const size_t n = std::min(request.size(), bytes.size());
    if (!std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(n), request.begin()))
        return bytes;
    return {bytes.begin() + std::ptrdiff_t(n), bytes.end()};
}

// The read of one probe, written and heard byte for byte, so that an echo is passed over:
// the frames as a link would tell them, the echo as bytes that are no answer.
ProbeRead probe_past_echo(const LinkSettings &settings, int address, const FrameTap &outer) {
    const std::vector<uint8_t> request =
        with_crc({uint8_t(settings.slave), uint8_t(Function::read_holding), uint8_t(address >> 8),
                  uint8_t(address & 0xFF), 0, 1});
    ProbeRead p;
    const auto heard = exchange_raw(settings, request, [&](const std::vector<uint8_t> &bytes) {
        const std::vector<uint8_t> rest = past_echo(request, bytes);
        const size_t n = expected_length(rest, false);
        return n > 0 && rest.size() >= n;
    });
    if (!heard.ok()) {
        p.failure = *heard.error;
        return p;
    }
    const auto tell = [&](FrameKind kind, std::vector<uint8_t> bytes,
                          std::optional<double> turnaround) {
        FrameRecord r;
        r.time = std::chrono::system_clock::now();
        r.port = settings.port;
        r.kind = kind;
        r.bytes = std::move(bytes);
        r.turnaround_ms = turnaround;
        if (outer)
            outer(r);
        p.frames.push_back(std::move(r));
    };
    const HeardBack &h = *heard.value;
    // Before the request: the answer of an earlier probe that came after its wait.
    if (!h.waiting.empty())
        tell(whole_frame(h.waiting) && h.waiting.front() != settings.slave ? FrameKind::other_device
                                                                           : FrameKind::late_answer,
             h.waiting, std::nullopt);
    tell(FrameKind::request, request, std::nullopt);
    const std::vector<uint8_t> rest = past_echo(request, h.bytes);
    if (rest.size() < h.bytes.size())
        tell(FrameKind::not_a_frame, {h.bytes.begin(), h.bytes.end() - std::ptrdiff_t(rest.size())},
             std::nullopt);
    const size_t n = std::min(expected_length(rest, false), rest.size());
    const std::vector<uint8_t> frame =
        n > 0 ? std::vector<uint8_t>(rest.begin(), rest.begin() + std::ptrdiff_t(n)) : rest;
    if (rest.empty()) {
        p.failure = LinkError{LinkFailure::timeout, 0, {}};
        tell(FrameKind::timeout, {}, h.last_ms);
    } else if (answer_to(request, frame)) {
        const bool exception = frame[1] & 0x80;
        p.answered = true;
        p.answer_ms = h.last_ms;
        if (exception)
            p.failure = LinkError{LinkFailure::exception, frame[2], {}};
        tell(exception ? FrameKind::exception : FrameKind::answer, frame, h.last_ms);
    } else if (whole_frame(frame)) {
        p.failure = LinkError{LinkFailure::wrong_slave, 0, {}};
        tell(FrameKind::other_device, frame, h.last_ms);
    } else {
        p.failure = LinkError{LinkFailure::bad_crc, 0, {}};
        tell(FrameKind::bad_crc, rest, h.last_ms);
    }
    return p;
}

bool contains(const std::vector<int> &v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

#ifndef _WIN32
// getgrgid_r and getpwuid_r want a buffer of a size they do not tell in advance.
template <typename Entry, typename Id, typename Lookup>
std::optional<Entry> look_up(Id id, Lookup lookup, std::vector<char> &buffer) {
    Entry entry{};
    Entry *found = nullptr;
    for (buffer.resize(4096); buffer.size() <= (1u << 20); buffer.resize(buffer.size() * 2)) {
        const int rc = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (rc != ERANGE)
            break;
    }
    if (!found)
        return std::nullopt;
    return entry;
}
#endif

#ifdef __linux__
using Directory = std::unique_ptr<DIR, int (*)(DIR *)>;

Directory open_directory(const std::string &path) {
    return Directory(opendir(path.c_str()), closedir);
}

bool all_digits(const char *name) {
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// A pseudo-terminal's slave side is /dev/pts/N: majors 136 to 143, 256 minors each.
std::optional<long long> pts_index(const struct stat &node) {
    if (!S_ISCHR(node.st_mode))
        return std::nullopt;
    const unsigned m = major(node.st_rdev);
    if (m < 136 || m > 143)
        return std::nullopt;
    return (long long)(m - 136) * 256 + minor(node.st_rdev);
}

// The multiplexer every master side is opened through, /dev/ptmx (5, 2).
bool is_ptmx(const struct stat &node) {
    return S_ISCHR(node.st_mode) && major(node.st_rdev) == 5 && minor(node.st_rdev) == 2;
}

// Which pseudo-terminal a master side's descriptor belongs to, as the kernel tells it.
std::optional<long long> master_index(const std::string &fdinfo) {
    std::ifstream in(fdinfo);
    std::string key;
    long long index = 0;
    while (in >> key) {
        if (key == "tty-index:" && in >> index)
            return index;
    }
    return std::nullopt;
}

std::string first_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool same_file(const struct stat &a, const struct stat &b) {
    if (S_ISCHR(a.st_mode) || S_ISCHR(b.st_mode))
        return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

} // namespace

bool answer_slow(double answer_ms, double timeout_s) {
    return answer_ms > SLOW_SHARE * timeout_s * 1000;
}

PortAccess port_access(const std::string &port) {
    PortAccess a;
#ifndef _WIN32
    struct stat node {};
    if (stat(port.c_str(), &node) != 0)
        return a;
    a.known = true;
    a.gid = node.st_gid;
    a.group_rw = (node.st_mode & S_IRGRP) && (node.st_mode & S_IWGRP);
    std::vector<char> group_buffer, user_buffer;
    const auto owner = look_up<group>(node.st_gid, getgrgid_r, group_buffer);
    a.group = owner ? owner->gr_name : std::to_string(node.st_gid);
    const auto user = look_up<passwd>(geteuid(), getpwuid_r, user_buffer);
    a.user = user ? user->pw_name : std::to_string(geteuid());

    // The groups this process runs with were fixed when the session began.
    const int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(n, 0)));
    if (n <= 0 || getgroups(n, groups.data()) != n)
        groups.clear();
    a.in_session = getegid() == node.st_gid ||
                   std::find(groups.begin(), groups.end(), node.st_gid) != groups.end();
    // The group database, as the next session will have it.
    a.listed = user && user->pw_gid == node.st_gid;
    for (char **member = owner ? owner->gr_mem : nullptr; member && *member; ++member)
        a.listed = a.listed || (user && a.user == *member);
#else
    (void)port;
#endif
    return a;
}

PortHolders port_holders(const std::string &port) {
    PortHolders h;
#ifdef _WIN32
    h.exclusive = true;
    (void)port;
#elif defined(__linux__)
    // The device itself, whatever name it was opened by.
    struct stat node {};
    if (stat(port.c_str(), &node) != 0)
        return h;
    const Directory proc = open_directory("/proc");
    if (!proc)
        return h;
    h.looked = true;
    const std::optional<long long> pts = pts_index(node);
    const long long self = getpid();
    while (const dirent *entry = readdir(proc.get())) {
        if (!all_digits(entry->d_name) || std::stoll(entry->d_name) == self)
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        const Directory fds = open_directory(dir + "/fd");
        if (!fds) {
            // Gone meanwhile, or another user's.
            if (errno == EACCES || errno == EPERM)
                ++h.hidden;
            continue;
        }
        bool holds = false, far_end = false;
        while (const dirent *fd = readdir(fds.get())) {
            if (!all_digits(fd->d_name))
                continue;
            struct stat open_file {};
            if (stat((dir + "/fd/" + fd->d_name).c_str(), &open_file) != 0)
                continue;
            if (same_file(open_file, node))
                holds = true;
            else if (pts && is_ptmx(open_file) &&
                     master_index(dir + "/fdinfo/" + fd->d_name) == pts)
                far_end = true;
        }
        if (holds && !far_end)
            h.holders.push_back({std::stoll(entry->d_name), first_line(dir + "/comm")});
    }
    std::sort(h.holders.begin(), h.holders.end(),
              [](const PortHolder &a, const PortHolder &b) { return a.pid < b.pid; });
#else
    (void)port;
#endif
    return h;
}

Finding permission_finding(OpenOutcome open, const PortAccess &access) {
    switch (open) {
    case OpenOutcome::opened:
        return Finding::permitted;
    case OpenOutcome::in_use:
        return Finding::permission_held;
    case OpenOutcome::failed:
        return Finding::permission_not_checked;
    case OpenOutcome::denied:
        break;
    }
    if (!access.known)
        return Finding::denied;
    if (access.in_session)
        return Finding::group_denied;
    if (access.gid == 0)
        return Finding::root_group;
    // Joining the group would not be enough.
    if (!access.group_rw)
        return Finding::group_lacks_access;
    return access.listed ? Finding::log_in_again : Finding::not_in_group;
}

const char *check_name(CheckKind kind) {
    switch (kind) {
    case CheckKind::port:
        return "port";
    case CheckKind::permission:
        return "permission";
    case CheckKind::in_use:
        return "in_use";
    case CheckKind::latency:
        return "latency";
    case CheckKind::echo:
        return "echo";
    case CheckKind::baud:
        return "baud";
    case CheckKind::answer_time:
        return "answer_time";
    case CheckKind::ids:
        return "ids";
    case CheckKind::name:
        return "name";
    case CheckKind::connection:
        return "connection";
    case CheckKind::read:
        return "read";
    case CheckKind::framing:
        return "framing";
    }
    return "check";
}

const char *verdict_name(Verdict verdict) {
    switch (verdict) {
    case Verdict::ok:
        return "ok";
    case Verdict::problem:
        return "problem";
    case Verdict::skipped:
        return "skipped";
    }
    return "problem";
}

Verdict verdict_of(Finding finding) {
    switch (finding) {
    case Finding::port_opened:
    case Finding::permitted:
    case Finding::port_free:
    case Finding::latency_fine:
    case Finding::no_echo:
    case Finding::rate_answers:
    case Finding::answer_time_fine:
    case Finding::ids_answer:
    case Finding::name_resolved:
    case Finding::connected:
    case Finding::read_answered:
    case Finding::read_exception:
    case Finding::framing_as_asked:
        return Verdict::ok;
    case Finding::permission_not_checked:
    case Finding::permission_held:
    case Finding::latency_not_checked:
    case Finding::holders_unknown:
    case Finding::holders_not_looked:
    case Finding::held_not_checked:
    case Finding::latency_unread:
    case Finding::no_known_adapter:
    case Finding::echo_not_checked:
    case Finding::rates_not_checked:
    case Finding::no_answer_time:
    case Finding::answer_time_not_checked:
    case Finding::ids_not_checked:
    case Finding::connection_not_checked:
    case Finding::latency_not_serial:
    case Finding::echo_not_serial:
    case Finding::rates_not_serial:
    case Finding::read_not_checked:
    case Finding::framing_silent:
    case Finding::framing_not_checked:
        return Verdict::skipped;
    default:
        return Verdict::problem;
    }
}

std::vector<int> answering_rates(const DoctorReport &report) {
    std::vector<int> rates;
    for (const RateAnswer &r : report.rates)
        if (r.answered)
            rates.push_back(r.baud);
    return rates;
}

const RateAnswer *rate_in_question(const DoctorReport &report) {
    const RateAnswer *first = nullptr;
    for (const RateAnswer &r : report.rates) {
        if (!r.answered)
            continue;
        if (r.baud == report.baud)
            return &r;
        if (!first)
            first = &r;
    }
    return first;
}

double suggested_timeout(const DoctorReport &report) {
    const RateAnswer *q = rate_in_question(report);
    double seconds = q && !q->late && q->answer_ms ? *q->answer_ms / 1000 : report.timeout;
    if (report.gateway && report.gateway->answer_ms)
        seconds = *report.gateway->answer_ms / 1000;
    return std::ceil(2 * seconds * 2 - 1e-9) / 2;
}

Finding in_use_finding(OpenOutcome open, const PortHolders &h) {
    if (open == OpenOutcome::in_use)
        return Finding::port_held;
    if (!h.holders.empty())
        return Finding::port_shared;
    if (open != OpenOutcome::opened)
        return Finding::held_not_checked;
    if (h.exclusive)
        return Finding::port_free;
    if (!h.looked)
        return Finding::holders_not_looked;
    return h.hidden > 0 ? Finding::holders_unknown : Finding::port_free;
}

namespace {

// The IDs' check, when they were asked and the scan was not cut short before it ended.
void add_ids(const DoctorReport &r, std::vector<Check> &checks) {
    if (!r.ids_asked || (r.stopped && !r.ids))
        return;
    Finding f = Finding::ids_not_checked;
    if (r.ids) {
        const IdScan &s = *r.ids;
        const bool any = !s.answered.empty() || !s.late.empty();
        const bool configured_in_range = r.slave >= s.range.first && r.slave <= s.range.last;
        const bool configured_answers = contains(s.answered, r.slave) || contains(s.late, r.slave);
        f = !any                                         ? Finding::no_id_answers
            : configured_in_range && !configured_answers ? Finding::other_ids_answer
                                                         : Finding::ids_answer;
    }
    checks.push_back({CheckKind::ids, f, verdict_of(f)});
}

Finding read_finding(const DoctorReport &r) {
    const GatewayCheck &g = *r.gateway;
    if (!g.read)
        return Finding::read_not_checked;
    if (!g.read_failure)
        return g.answer_ms && answer_slow(*g.answer_ms, r.timeout) ? Finding::read_slow
                                                                   : Finding::read_answered;
    const LinkError &e = *g.read_failure;
    if (is_gateway_exception(e))
        return Finding::gateway_unreached;
    if (is_exception(e))
        return Finding::read_exception;
    // Silent in the port's framing; the framing check says whether the other one answered.
    if (e.kind == LinkFailure::timeout || e.kind == LinkFailure::other_framing)
        return Finding::read_silent;
    return Finding::read_failed;
}

Finding framing_finding(const DoctorReport &r) {
    const GatewayCheck &g = *r.gateway;
    const std::optional<Reach> speaks = gateway_speaks(r);
    if (speaks)
        return *speaks == g.endpoint.reach ? Finding::framing_as_asked : Finding::framing_other;
    // The link asks a gateway silent since its connection opened in the other framing too.
    if (g.read && g.read_failure && g.read_failure->kind == LinkFailure::timeout)
        return Finding::framing_silent;
    return Finding::framing_not_checked;
}

// A gateway's checks: its name, the connection, the serial side's checks skipped (they are
// the gateway's), one read and the framing it speaks.
std::vector<Check> gateway_checks(const DoctorReport &r) {
    const GatewayCheck &g = *r.gateway;
    std::vector<Check> checks;
    const auto add = [&](CheckKind kind, Finding finding) {
        checks.push_back({kind, finding, verdict_of(finding)});
    };
    add(CheckKind::name, g.name_failure ? Finding::name_not_resolved : Finding::name_resolved);
    add(CheckKind::connection, g.name_failure      ? Finding::connection_not_checked
                               : g.connect_failure ? Finding::not_connected
                                                   : Finding::connected);
    add(CheckKind::latency, Finding::latency_not_serial);
    add(CheckKind::echo, Finding::echo_not_serial);
    add(CheckKind::baud, Finding::rates_not_serial);
    if (r.stopped && !g.read)
        return checks;
    add(CheckKind::read, read_finding(r));
    add(CheckKind::framing, framing_finding(r));
    add_ids(r, checks);
    return checks;
}

} // namespace

bool is_gateway_exception(const LinkError &e) {
    return e.kind == LinkFailure::exception && (e.code == 10 || e.code == 11);
}

std::optional<Reach> gateway_speaks(const DoctorReport &r) {
    if (!r.gateway || !r.gateway->read)
        return std::nullopt;
    const std::optional<LinkError> &e = r.gateway->read_failure;
    // An answer, or an exception answer (the gateway's own among them), came in the framing
    // asked.
    if (!e || is_exception(*e))
        return r.gateway->endpoint.reach;
    if (e->kind == LinkFailure::other_framing)
        return e->code == int(Reach::rtu_over_tcp) ? Reach::rtu_over_tcp : Reach::modbus_tcp;
    return std::nullopt;
}

std::vector<Check> doctor_checks(const DoctorReport &r) {
    if (r.gateway)
        return gateway_checks(r);
    std::vector<Check> checks;
    const auto add = [&](CheckKind kind, Finding finding) {
        checks.push_back({kind, finding, verdict_of(finding)});
    };
    add(CheckKind::port, r.open == OpenOutcome::opened   ? Finding::port_opened
                         : r.open == OpenOutcome::failed ? Finding::port_failed
                                                         : Finding::port_present);
    add(CheckKind::permission, permission_finding(r.open, r.access));
    add(CheckKind::in_use, in_use_finding(r.open, r.holders));
    if (!r.adapter)
        add(CheckKind::latency, Finding::no_known_adapter);
    else if (r.open != OpenOutcome::opened)
        add(CheckKind::latency, Finding::latency_not_checked);
    else if (!r.adapter->latency_ms)
        add(CheckKind::latency, Finding::latency_unread);
    else
        add(CheckKind::latency,
            latency_slow(*r.adapter) ? Finding::latency_slow : Finding::latency_fine);
    // Cut short among the rates: an echo heard is certain, its absence is not yet.
    const bool rates_ended = !r.stopped || r.rates_done;
    if (rates_ended || r.echo)
        add(CheckKind::echo, r.requests == 0 ? Finding::echo_not_checked
                             : r.echo        ? Finding::echo_heard
                                             : Finding::no_echo);
    if (!rates_ended)
        return checks;
    const std::vector<int> rates = answering_rates(r);
    const bool configured_late =
        std::any_of(r.rates.begin(), r.rates.end(),
                    [&](const RateAnswer &a) { return a.baud == r.baud && a.late; });
    Finding baud = Finding::rates_not_checked;
    if (!rates.empty())
        baud = contains(rates, r.baud) ? Finding::rate_answers : Finding::other_rate_answers;
    else if (!r.rates.empty())
        baud = configured_late ? Finding::late_rate_answers : Finding::no_rate_answers;
    add(CheckKind::baud, baud);
    const RateAnswer *q = rate_in_question(r);
    Finding answer_time = Finding::answer_time_not_checked;
    if (!r.rates.empty()) {
        if (q && q->late)
            answer_time = Finding::answer_late;
        else if (!q || !q->answer_ms)
            answer_time = Finding::no_answer_time;
        else
            answer_time = answer_slow(*q->answer_ms, r.timeout) ? Finding::answer_time_slow
                                                                : Finding::answer_time_fine;
    }
    add(CheckKind::answer_time, answer_time);
    add_ids(r, checks);
    return checks;
}

namespace {

// The turnaround of the last answer (or exception answer) among `frames` from `from` on.
std::optional<double> answer_time(const std::vector<FrameRecord> &frames, size_t from) {
    std::optional<double> ms;
    for (size_t i = from; i < frames.size(); ++i)
        if (frames[i].kind == FrameKind::answer || frames[i].kind == FrameKind::exception)
            ms = frames[i].turnaround_ms;
    return ms;
}

// The IDs asked in turn on the gateway's open connection, each with the configured timeout
// and no retry, and no wait past it: a late answer shows as another device's frame during the
// next ID's wait. A gateway's exception 10 or 11 is its word that the ID did not answer.
void ask_gateway_ids(ModbusRTU &link, const DoctorPlan &plan, int address, const Heard &heard,
                     const std::atomic<bool> &stop, const DoctorProgress &progress,
                     DoctorReport &report) {
    IdScan scan;
    scan.range = *plan.ids;
    scan.baud = 0;
    const int first = std::max(plan.ids->first, SLAVE_LOW);
    const int last = std::min(plan.ids->last, SLAVE_HIGH);
    const size_t count = last >= first ? size_t(last - first + 1) : 0;
    for (int id = first; id <= last; ++id) {
        if (stop.load()) {
            report.stopped = true;
            return;
        }
        if (progress)
            progress({true, id, size_t(id - first), count});
        Ask ask = link.ask();
        ask.slave = id;
        ask.retries = 0;
        ask.late_margin = std::chrono::milliseconds(0);
        ask.framing_check = false;
        const size_t before = heard.frames().size();
        const RegistersResult r = link.read_registers(ask, address, 1);
        if (!r.error || (is_exception(*r.error) && !is_gateway_exception(*r.error)))
            scan.answered.push_back(id);
        const std::vector<FrameRecord> frames = heard.frames();
        for (size_t i = before; i < frames.size(); ++i) {
            const FrameRecord &f = frames[i];
            if (f.kind != FrameKind::other_device || f.bytes.empty())
                continue;
            // The device address: an RTU frame's first byte, a Modbus TCP ADU's unit ID.
            const int from = f.mbap ? (f.bytes.size() > 6 ? f.bytes[6] : -1) : f.bytes.front();
            if (from > 0 && from != id && !contains(scan.answered, from) &&
                !contains(scan.late, from))
                scan.late.push_back(from);
        }
    }
    scan.late.erase(std::remove_if(scan.late.begin(), scan.late.end(),
                                   [&](int id) { return contains(scan.answered, id); }),
                    scan.late.end());
    std::sort(scan.late.begin(), scan.late.end());
    report.ids = std::move(scan);
}

// A gateway's checks: its name, a connection (timed), one read at the configured ID, where the
// link asks a gateway silent since the connection opened in the other framing too, then the
// IDs. Nothing of the serial side is looked at: it is the gateway's.
Result<DoctorReport, Failure> diagnose_gateway(const DoctorPlan &plan, const Framing &f,
                                               const Json &config, const std::atomic<bool> &stop,
                                               const DoctorProgress &progress,
                                               DoctorReport report) {
    using Outcome = Result<DoctorReport, Failure>;
    Heard heard(plan.tap);
    LinkSettings settings = doctor_settings(f, plan, 0, plan.slave, report.timeout);
    settings.tap = heard.tap();
    ModbusRTU link(std::move(settings));
    if (link.framing_error())
        return Outcome::failure(*link.framing_error());
    GatewayCheck g;
    g.endpoint = *parse_endpoint(plan.port); // the link took the name
    const auto resolved = resolve_gateway(g.endpoint);
    if (!resolved.ok()) {
        g.name_failure = resolved.error;
        report.gateway = std::move(g);
        return Outcome::success(std::move(report));
    }
    g.addresses = *resolved.value;
    if (stop.load()) {
        report.stopped = true;
        report.gateway = std::move(g);
        return Outcome::success(std::move(report));
    }
    const auto began = std::chrono::steady_clock::now();
    if (!link.connect()) {
        g.connect_failure =
            link.open_failure().value_or(LinkError{LinkFailure::open_failed, 0, {}});
        report.open_failure = g.connect_failure;
        report.gateway = std::move(g);
        return Outcome::success(std::move(report));
    }
    g.connect_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    report.open = OpenOutcome::opened;
    if (stop.load()) {
        report.stopped = true;
        report.gateway = std::move(g);
        return Outcome::success(std::move(report));
    }
    const int address = probe_address(config);
    const RegisterResult r = link.read_register(address);
    g.read = true;
    g.read_failure = r.error;
    const std::vector<FrameRecord> frames = heard.frames();
    g.answer_ms = answer_time(frames, 0);
    report.requests = int(std::count_if(frames.begin(), frames.end(),
                                        [](const FrameRecord &fr) { return fr.sent(); }));
    report.gateway = std::move(g);
    // The IDs behind a gateway the connection reaches, in the framing it speaks: asked in the
    // other one, every ID would stay silent.
    const std::optional<Reach> speaks = gateway_speaks(report);
    if (plan.ids && link.is_open() && (!speaks || *speaks == report.gateway->endpoint.reach))
        ask_gateway_ids(link, plan, address, heard, stop, progress, report);
    return Outcome::success(std::move(report));
}

} // namespace

Result<DoctorReport, Failure> diagnose(const DoctorPlan &plan, const Json &config,
                                       const std::atomic<bool> &stop,
                                       const DoctorProgress &progress) {
    using Outcome = Result<DoctorReport, Failure>;
    const auto framing = framing_of(config);
    if (!framing.ok())
        return Outcome::failure(Refusal{Refused::config, {}, *framing.error});
    const Framing &f = *framing.value;
    // The programs' own timeout: an answer they would wait for is an answer here too.
    const auto timeout = number_or(config, "timeout", 0.5);
    if (!timeout.ok())
        return Outcome::failure(Refusal{Refused::config, {}, *timeout.error});
    DoctorReport report;
    report.port = plan.port;
    report.baud = plan.baud;
    report.slave = plan.slave;
    report.timeout = *timeout.value;
    report.ids_asked = plan.ids;
    if (is_network(plan.port))
        return diagnose_gateway(plan, f, config, stop, progress, std::move(report));

    {
        // The link asks for low latency as it opens; the timer is read back while it is open.
        ModbusRTU link(doctor_settings(f, plan, plan.baud, plan.slave, report.timeout));
        if (link.framing_error())
            return Outcome::failure(*link.framing_error());
        if (!link.connect())
            report.open_failure =
                link.open_failure().value_or(LinkError{LinkFailure::open_failed, 0, {}});
        report.open = open_outcome(report.open_failure);
        if (report.open == OpenOutcome::denied)
            report.access = port_access(plan.port);
        // While the port is open: a program that opened it since is no less in the way.
        report.holders = port_holders(plan.port);
        report.adapter = adapter_latency(plan.port, plan.sources);
    }
    if (report.open != OpenOutcome::opened)
        return Outcome::success(std::move(report));

    const int address = probe_address(config);
    // Each offered rate in turn, told to `progress`, until `at_rate` says to stop (false) or
    // Ctrl-C comes; false when the rates were not all tried.
    const auto each_rate = [&](const auto &at_rate) {
        for (size_t i = 0; i < BAUDRATES.size(); ++i) {
            if (stop.load()) {
                report.stopped = true;
                return false;
            }
            const int baud = BAUDRATES[i];
            if (progress)
                progress({false, baud, i, BAUDRATES.size()});
            if (!at_rate(baud, doctor_settings(f, plan, baud, plan.slave, report.timeout)))
                return false;
        }
        return true;
    };
    each_rate([&](int baud, const LinkSettings &settings) {
        const ProbeRead p = probe(settings, address, plan.tap, baud == plan.baud);
        look_for_echo(p.frames, report);
        report.rates.push_back({baud, p.answered, p.failure, p.answer_ms, p.late});
        return true;
    });
    if (report.stopped)
        return Outcome::success(std::move(report));
    // Every link reads an echo for the answer, and drops the answer behind it: the rates are
    // tried again byte for byte, past the echo, to tell what answers there.
    if (report.echo) {
        std::vector<RateAnswer> past;
        each_rate([&](int baud, const LinkSettings &settings) {
            const ProbeRead p = probe_past_echo(settings, address, plan.tap);
            // A port that no longer opens: what the links heard stands.
            if (p.frames.empty())
                return false;
            look_for_echo(p.frames, report);
            past.push_back({baud, p.answered, p.failure, p.answer_ms, false});
            return true;
        });
        if (report.stopped)
            return Outcome::success(std::move(report));
        report.past_echo = past.size() == BAUDRATES.size();
        if (report.past_echo)
            report.rates = std::move(past);
    }
    report.rates_done = true;

    if (!plan.ids)
        return Outcome::success(std::move(report));
    IdScan scan;
    scan.range = *plan.ids;
    const RateAnswer *q = rate_in_question(report);
    scan.baud = q ? q->baud : plan.baud;
    const int first = std::max(plan.ids->first, SLAVE_LOW);
    const int last = std::min(plan.ids->last, SLAVE_HIGH);
    const size_t count = last >= first ? size_t(last - first + 1) : 0;
    for (int id = first; id <= last; ++id) {
        if (stop.load()) {
            report.stopped = true;
            return Outcome::success(std::move(report));
        }
        if (progress)
            progress({true, id, size_t(id - first), count});
        const LinkSettings settings = doctor_settings(f, plan, scan.baud, id, report.timeout);
        const ProbeRead p = report.past_echo ? probe_past_echo(settings, address, plan.tap)
                                             : probe(settings, address, plan.tap, false);
        look_for_echo(p.frames, report);
        if (p.answered)
            scan.answered.push_back(id);
        // The answer of an ID whose wait ended, arriving during this one's.
        for (const FrameRecord &r : p.frames) {
            if (r.kind != FrameKind::other_device || r.bytes.empty())
                continue;
            const int from = r.bytes.front();
            if (from != id && !contains(scan.answered, from) && !contains(scan.late, from))
                scan.late.push_back(from);
        }
    }
    // A frame from an ID not asked yet (another master on the line) is no late answer once
    // that ID has answered in its own wait.
    scan.late.erase(std::remove_if(scan.late.begin(), scan.late.end(),
                                   [&](int id) { return contains(scan.answered, id); }),
                    scan.late.end());
    std::sort(scan.late.begin(), scan.late.end());
    report.ids = std::move(scan);
    return Outcome::success(std::move(report));
}
