/*
 * Reduces the spellings of a port to one key and remembers, under that key, until when the port's
 * line must be left quiet. The times sit in one map for the whole process, behind a mutex, so
 * links on different threads see each other's. The map takes its key as given: pass what
 * canonical_port returned, or one line ends up with two entries.
 */
#include "link/port_identity.h"

#include "base/text.h"
#include "link/endpoint.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#ifndef _WIN32
#include <climits>
#endif

std::string canonical_port(const std::string &name) {
    // A gateway is one line however its name was written (tcp://h and tcp://H:502).
    if (const std::optional<Endpoint> gateway = parse_endpoint(name))
        return endpoint_name(*gateway);
#ifdef _WIN32
    return com_port_name(name);
#else
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved))
        return resolved;
    return name;
#endif
}

namespace {
struct QuietLines {
    std::mutex lock; // guards `until`
    std::map<std::string, std::chrono::steady_clock::time_point> until;
};
QuietLines &quiet_lines() {
    static QuietLines lines;
    return lines;
}
} // namespace

std::chrono::steady_clock::time_point port_quiet_until(const std::string &canonical) {
    QuietLines &q = quiet_lines();
    const std::lock_guard<std::mutex> guard(q.lock);
    const auto it = q.until.find(canonical);
    // A port never noted reads as the clock's epoch, and asking adds no entry.
    return it == q.until.end() ? std::chrono::steady_clock::time_point{} : it->second;
}

void note_port_quiet_until(const std::string &canonical,
                           std::chrono::steady_clock::time_point until) {
    QuietLines &q = quiet_lines();
    const std::lock_guard<std::mutex> guard(q.lock);
    // A new entry starts at the epoch. After that the time only moves forward: noting 5 s after 8
    // s leaves 8 s.
    auto &t = q.until[canonical];
    if (until > t)
        t = until;
}

std::chrono::steady_clock::time_point all_ports_quiet_at() {
    QuietLines &q = quiet_lines();
    const std::lock_guard<std::mutex> guard(q.lock);
    std::chrono::steady_clock::time_point latest{};
    for (const auto &[port, until] : q.until)
        latest = std::max(latest, until);
    return latest;
}
