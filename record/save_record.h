#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One save of a transmitter's configuration, as the history keeps it for audits: plain values,
// filled by whoever made the save (stamped_record() in record/stamp.h gives the time, the
// program, the computer and the operator). Numbers are in the units the operator sees (range
// values in engineering units, the temperature in degrees Celsius); every double is finite.

// A sensor type and its range: as the transmitter held them, or as the operator asked.
struct SensorSetting {
    long long type_code = 0;
    std::optional<std::string> type_name; // absent where the configuration names no such type
    double min = 0;
    double max = 0;

    bool operator==(const SensorSetting &o) const {
        return type_code == o.type_code && type_name == o.type_name && min == o.min && max == o.max;
    }
};

// What the transmitter held before the save.
struct FoundSetting {
    SensorSetting setting;
    std::optional<double> temperature; // absent when it could not be read

    bool operator==(const FoundSetting &o) const {
        return setting == o.setting && temperature == o.temperature;
    }
};

enum class Verdict {
    verified, // every register held what was written
    mismatch, // the read-back differs: `differences` says where
    failed,   // the save or its read-back failed: `failure` says why
};

// A field whose read-back differs from what was written. `field` is the operator's field key
// ("type", "min", "max"); the sensor type's values are its codes.
struct Difference {
    std::string field;
    double wrote = 0;
    double held = 0;

    bool operator==(const Difference &o) const {
        return field == o.field && wrote == o.wrote && held == o.held;
    }
};

struct SaveRecord {
    // When: the moment of the save in UTC, and the local clock's offset east of UTC then.
    std::int64_t utc_ms = 0; // milliseconds since 1970-01-01T00:00:00Z
    int utc_offset_s = 0;

    // What and who.
    std::string program;    // APP_NAME
    std::string version;    // APP_VERSION
    std::string host;       // the computer's host name
    std::string user;       // the system user who ran the program
    std::string technician; // as the operator typed it; empty when not given
    std::string tag;        // as the operator typed it; empty when not given

    // The connection.
    std::string port;        // a serial port, or a gateway (tcp://HOST[:PORT], rtu+tcp://...)
    std::optional<int> baud; // absent where the line has no rate of its own (Modbus TCP)
    int device_id = 0;

    std::optional<FoundSetting> found; // read before the save; absent when not read
    SensorSetting asked;
    std::optional<SensorSetting> left; // read back after the save; absent when not read

    Verdict verdict = Verdict::failed;
    std::vector<Difference> differences; // for a mismatch
    std::string failure;                 // for a failure: why, as text

    bool operator==(const SaveRecord &o) const {
        return utc_ms == o.utc_ms && utc_offset_s == o.utc_offset_s && program == o.program &&
               version == o.version && host == o.host && user == o.user &&
               technician == o.technician && tag == o.tag && port == o.port && baud == o.baud &&
               device_id == o.device_id && found == o.found && asked == o.asked && left == o.left &&
               verdict == o.verdict && differences == o.differences && failure == o.failure;
    }
    bool operator!=(const SaveRecord &o) const { return !(*this == o); }
};
