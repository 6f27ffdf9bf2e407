#pragma once

// The transmitter as the end-to-end tests and benchmarks meet it: its configuration, with a
// short timeout so that faults cost little time, and the slave that plays it.

#include <QMap>

// The register map of the slaves below.
inline const char *const TRANSMITTER_JSON = R"({
  "timeout": 0.2,
  "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0},
  "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3},
  "min_scale": 10, "max_scale": 10
})";

// What the slave holds at those addresses, at those scales: type 3 (TC K), -20.0 (65336),
// 1372.0 (13720), and 25.37 °C (2537) in its input register.
inline const QMap<int, int> TRANSMITTER_HOLDING = {{0, 3}, {1, 65336}, {2, 13720}};
inline const QMap<int, int> TRANSMITTER_INPUT = {{0, 2537}};

// The slave itself, where the slave fixture is built (not on Windows, whose window tests use
// the configuration alone).
#if __has_include("slave_fixture.h")
#include "slave_fixture.h"

// Where the slave's line comes from: socat's pair of pseudo-terminals, or one the slave opens
// itself (which logs the rate each request came at).
enum class SlaveLine { socat_pair, own_pty };

inline SlaveOptions transmitter_slave(SlaveLine line = SlaveLine::socat_pair) {
    SlaveOptions o;
    o.own_pty = line == SlaveLine::own_pty;
    o.holding = TRANSMITTER_HOLDING;
    o.input = TRANSMITTER_INPUT;
    return o;
}

#include "tcp_slave_fixture.h"

// The device addresses the transmitter answers at behind a gateway: two, so that a test can
// reach another device on the same open connection.
inline constexpr int TRANSMITTER_GATEWAY_UNITS[] = {1, 7};

// A gateway with the transmitter at each of those addresses, in either framing.
inline TcpSlaveOptions transmitter_tcp_slave(bool rtu_framer = false) {
    TcpSlaveOptions o;
    o.rtu_framer = rtu_framer;
    for (int unit : TRANSMITTER_GATEWAY_UNITS) {
        o.holding[unit] = TRANSMITTER_HOLDING;
        o.input[unit] = TRANSMITTER_INPUT;
    }
    return o;
}
#endif
