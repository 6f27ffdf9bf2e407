#include "app/transmitter_map.h"

TransmitterMap::TransmitterMap(const Json &config)
    : min_scale_(scale_of(config, "min_scale")), max_scale_(scale_of(config, "max_scale")),
      framing_(framing_of(config)), timeout_(number_or(config, "timeout", 0.5)),
      port_(text_or(config, "port", "")), baudrate_(text_or(config, "baudrate", "9600")),
      slave_id_(whole_or(config, "slave_id", 1)) {
    const auto registers = object_or_empty(config, "registers");
    if (!registers.ok()) {
        registers_error_ = *registers.error;
    } else {
        for (const auto &entry : registers.value->items())
            if (!entry.value().is_null())
                addresses_.emplace(entry.key(), register_address(config, entry.key()));
    }
    const auto types = object_or_empty(config, "sensor_types");
    if (!types.ok()) {
        sensor_types_ = Converted<std::vector<SensorType>>::failure(*types.error);
    } else {
        std::vector<SensorType> list;
        for (const auto &entry : types.value->items())
            list.push_back({entry.key(), to_whole(entry.value(), entry.key())});
        sensor_types_ = Converted<std::vector<SensorType>>::success(std::move(list));
    }
}

Converted<int> TransmitterMap::address(const std::string &key) const {
    if (registers_error_)
        return Converted<int>::failure(*registers_error_);
    const auto it = addresses_.find(key);
    if (it == addresses_.end())
        return Converted<int>::failure(ConfigIssue{ConfigFault::no_address, key, {}});
    return it->second;
}

bool TransmitterMap::lacks(const std::string &key) const {
    return !registers_error_ && addresses_.find(key) == addresses_.end();
}

const Converted<double> &TransmitterMap::scale(const std::string &key) const {
    return key == "min_scale" ? min_scale_ : max_scale_;
}
