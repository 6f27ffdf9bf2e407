#pragma once

#include "app/config.h"

#include <map>
#include <string>
#include <vector>

// What the programs use of config.json, read from it once. Each field holds its value, or
// what is wrong with it; that is told where the field is used, exactly as when each use read
// the file itself, so a field nothing uses never fails anything.
//
// Made from a configuration object wherever one is given (the conversion is implicit): the
// faces make it once and hand it on.
class TransmitterMap {
  public:
    TransmitterMap(const Json &config); // NOLINT(google-explicit-constructor): see above

    // The address of register `key` (sensor_type, min_value, max_value, temperature), as
    // register_address gives it.
    Converted<int> address(const std::string &key) const;
    // Whether the map has no entry for `key` (absent or null), as opposed to a bad one.
    bool lacks(const std::string &key) const;

    // A sensor type of the file, in file order; its code may be unusable.
    struct SensorType {
        std::string name;
        Converted<long long> code;
    };
    // The sensor types; fails when `sensor_types` is not an object.
    const Converted<std::vector<SensorType>> &sensor_types() const { return sensor_types_; }

    const Converted<double> &min_scale() const { return min_scale_; }
    const Converted<double> &max_scale() const { return max_scale_; }
    // By its key: "min_scale" or "max_scale".
    const Converted<double> &scale(const std::string &key) const;
    const Converted<Framing> &framing() const { return framing_; }
    const Converted<double> &timeout() const { return timeout_; }
    // The port, rate (as text) and device address to preselect.
    const Converted<std::string> &port() const { return port_; }
    const Converted<std::string> &baudrate() const { return baudrate_; }
    const Converted<long long> &slave_id() const { return slave_id_; }

  private:
    std::optional<ConfigIssue> registers_error_; // `registers` is not an object
    std::map<std::string, Converted<int>> addresses_;
    Converted<std::vector<SensorType>> sensor_types_;
    Converted<double> min_scale_, max_scale_;
    Converted<Framing> framing_;
    Converted<double> timeout_;
    Converted<std::string> port_, baudrate_;
    Converted<long long> slave_id_;
};
