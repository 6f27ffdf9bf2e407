#pragma once

#include "app/config.h"
#include "device/failure.h"

#include <memory>
#include <optional>
#include <string>

class ModbusRTU;
struct LinkSettings;

// The rate to start from: the configured `baudrate` when it is one of BAUDRATES, else the
// first of them.
int preselected_baud(const Json &config);

// The device address to start from: the configured `slave_id` held to 1..247, 1 when it is
// not a whole number.
int preselected_slave(const Json &config);

// The settings of a link to `port` at the configured framing; timeout and retries at the
// link's defaults.
LinkSettings link_settings(const Framing &framing, const std::string &port, int baud, int slave);

// The operator's link to `port`, not yet opened: the configured framing and timeout, the
// link's own retry count. A value the configuration cannot give is a refusal of kind
// `config`; one the link refuses is the link's failure (bad_parity, bad_baudrate...).
struct LinkMade {
    std::shared_ptr<ModbusRTU> link;
    std::optional<Failure> failure;
};
LinkMade make_link(const Json &config, const std::string &port, int baud, int slave);
