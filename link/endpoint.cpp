/*
 * Turns the text of a port name into a gateway's host and port, and turns those back into one
 * spelling. The scheme at the front picks the framing. parse_endpoint then cuts it off, splits the
 * host from the digits, and checks both before it hands anything back. Its result written out by
 * endpoint_name parses to the same endpoint again. No name is looked up and no state is kept.
 */
#include "link/endpoint.h"

#include <algorithm>
#include <cctype>

namespace {

bool starts_with(const std::string &s, const char *prefix) {
    const std::string p(prefix);
    return s.size() >= p.size() && std::equal(p.begin(), p.end(), s.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Five digits at most keep std::stoi from overflowing and throwing, and the digit test shuts out
// signs and spaces. Leading zeros pass: "00502" gives 502.
std::optional<int> port_number(const std::string &digits) {
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    const int n = std::stoi(digits);
    if (n < 1 || n > 65535)
        return std::nullopt;
    return n;
}

// A host name or an address: letters, digits, dots, hyphens and underscores (and colons inside
// brackets). Nothing that could be taken for a path, an option or a second address.
bool plain_host(const std::string &host, bool bracketed) {
    if (host.empty() || host.size() > 253 || host.front() == '-')
        return false;
    return std::all_of(host.begin(), host.end(), [bracketed](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '.' || c == '-' || c == '_' || (bracketed && c == ':');
    });
}

} // namespace

Reach reach_of(const std::string &port) {
    if (starts_with(port, RTU_OVER_TCP_SCHEME))
        return Reach::rtu_over_tcp;
    if (starts_with(port, MODBUS_TCP_SCHEME))
        return Reach::modbus_tcp;
    return Reach::serial;
}

std::optional<Endpoint> parse_endpoint(const std::string &port) {
    Endpoint e;
    e.reach = reach_of(port);
    if (e.reach == Reach::serial)
        return std::nullopt;
    // reach_of has matched the scheme, so `port` is at least that long and substr cannot throw.
    std::string rest = port.substr(
        std::string(e.reach == Reach::modbus_tcp ? MODBUS_TCP_SCHEME : RTU_OVER_TCP_SCHEME).size());
    // A trailing slash is what a pasted URL often carries.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string host, digits;
    bool bracketed = false;
    if (!rest.empty() && rest.front() == '[') {
        // The closing bracket is found first so that the address's own colons are not taken for
        // the port's: "[::1]:1502" gives host "::1" and digits "1502".
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = rest.substr(1, close - 1);
        bracketed = true;
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            digits = after.substr(1);
            if (digits.empty())
                return std::nullopt;
        }
    } else {
        const size_t colon = rest.find(':');
        // Without a colon the length is npos, which takes all of `rest`.
        host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            digits = rest.substr(colon + 1);
            if (digits.empty())
                return std::nullopt;
        }
    }
    // Brackets must hold a colon, so "[plc]" is refused. endpoint_name relies on this pairing: a
    // colon in the host means brackets.
    if (!plain_host(host, bracketed) || (bracketed && host.find(':') == std::string::npos))
        return std::nullopt;
    if (digits.empty()) {
        if (e.reach == Reach::rtu_over_tcp)
            return std::nullopt;
        e.port = MODBUS_TCP_PORT;
    } else {
        const std::optional<int> n = port_number(digits);
        if (!n)
            return std::nullopt;
        e.port = *n;
    }
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    e.host = host;
    return e;
}

std::string endpoint_name(const Endpoint &e) {
    const bool v6 = e.host.find(':') != std::string::npos;
    return std::string(e.reach == Reach::rtu_over_tcp ? RTU_OVER_TCP_SCHEME : MODBUS_TCP_SCHEME) +
           (v6 ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port);
}
