#pragma once

#include "app/transmitter_map.h"
#include "device/failure.h"

#include <optional>
#include <string>
#include <vector>

struct LinkSettings;

// Where a link goes: the port, the rate and the device address.
struct Target {
    std::string port;
    int baud = 9600;
    int slave = 1;
};

// The baud rates the operator can choose, ascending.
extern const std::vector<int> BAUDRATES;

// The rate to start from: the configured `baudrate` when it is one of BAUDRATES, else the
// first of them.
int preselected_baud(const TransmitterMap &config);

// The device address to start from: the configured `slave_id` held to 1..247, 1 when it is
// not a whole number.
int preselected_slave(const TransmitterMap &config);

// The settings of a link to `target` at the configured framing; timeout and retries at the
// link's defaults.
LinkSettings link_settings(const Framing &framing, const Target &target);
