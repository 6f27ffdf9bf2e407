/*
 * Supplies the rate and address a link starts from, and joins framing and target into its
 * settings.
 */
#include "device/connection.h"

#include "link/modbus_client.h"

#include <algorithm>

const std::vector<int> BAUDRATES = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Compared as text, so "9600" matches but "09600" falls back to 1200.
int preselected_baud(const TransmitterMap &config) {
    const auto &text = config.baudrate();
    if (text.ok())
        for (const int b : BAUDRATES)
            if (*text.value == std::to_string(b))
                return b;
    return BAUDRATES.front();
}

int preselected_slave(const TransmitterMap &config) {
    const auto &id = config.slave_id();
    // Clamped before the cast, so a huge number cannot wrap: 300 gives 247, 0 gives 1.
    return int(std::clamp<long long>(id.ok() ? *id.value : 1, 1, 247));
}

LinkSettings link_settings(const Framing &framing, const Target &target) {
    LinkSettings s;
    s.port = target.port;
    s.baudrate = target.baud;
    s.slave = target.slave;
    s.parity = framing.parity;
    s.stopbits = framing.stopbits;
    s.bytesize = framing.bytesize;
    return s;
}
