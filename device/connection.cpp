#include "device/connection.h"

#include "link/modbus_client.h"

#include <algorithm>

int preselected_baud(const Json &config) {
    const auto text = text_or(config, "baudrate", "9600");
    if (text.ok())
        for (const int b : BAUDRATES)
            if (*text.value == std::to_string(b))
                return b;
    return BAUDRATES.front();
}

int preselected_slave(const Json &config) {
    const auto id = whole_or(config, "slave_id", 1);
    return int(std::clamp<long long>(id.ok() ? *id.value : 1, 1, 247));
}

LinkSettings link_settings(const Framing &framing, const std::string &port, int baud, int slave) {
    LinkSettings s;
    s.port = port;
    s.baudrate = baud;
    s.slave = slave;
    s.parity = framing.parity;
    s.stopbits = framing.stopbits;
    s.bytesize = framing.bytesize;
    return s;
}

LinkMade make_link(const Json &config, const std::string &port, int baud, int slave) {
    const auto framing = framing_of(config);
    const auto timeout = number_or(config, "timeout", 0.5);
    for (const auto *error : {&framing.error, &timeout.error})
        if (*error)
            return {nullptr, Failure{Refusal{Refused::config, {}, **error}}};
    LinkSettings settings = link_settings(*framing.value, port, baud, slave);
    settings.timeout = *timeout.value;
    auto link = std::make_shared<ModbusRTU>(std::move(settings));
    if (link->framing_error())
        return {nullptr, Failure{*link->framing_error()}};
    return {std::move(link), std::nullopt};
}
