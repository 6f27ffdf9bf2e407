#pragma once

#include <optional>
#include <string>

// How a link reaches the line: a serial port of this computer, or a gateway on the network that
// passes the requests to its RS-485 side, either as Modbus TCP (an MBAP header, the device
// address as the unit ID) or as the RTU frames themselves, CRC and all, in a TCP stream.
enum class Reach { serial = 0, modbus_tcp = 1, rtu_over_tcp = 2 };

// Where a gateway listens.
struct Endpoint {
    Reach reach = Reach::modbus_tcp;
    std::string host; // a name or an address; an IPv6 address without its brackets
    int port = 502;
};

// The Modbus TCP port a gateway listens on when none is given.
inline constexpr int MODBUS_TCP_PORT = 502;

inline constexpr const char *MODBUS_TCP_SCHEME = "tcp://";
inline constexpr const char *RTU_OVER_TCP_SCHEME = "rtu+tcp://";

// How a port name reaches the line: a name that starts with a network scheme is a gateway's,
// whether or not the rest of it is well formed; anything else is a serial port.
Reach reach_of(const std::string &port);
inline bool is_network(const std::string &port) {
    return reach_of(port) != Reach::serial;
}

// The gateway a network port names: tcp://HOST[:PORT] (502 when left out) or
// rtu+tcp://HOST:PORT (a serial server has no standard port, so it is always given); an IPv6
// address in brackets. Absent when the name is no such port.
std::optional<Endpoint> parse_endpoint(const std::string &port);

// The port's one name, as the chooser and the files show it: tcp://HOST:PORT or
// rtu+tcp://HOST:PORT, the host lower-cased, an IPv6 address in brackets.
std::string endpoint_name(const Endpoint &endpoint);
