#pragma once

#include "app/transmitter_map.h"
#include "base/result.h"
#include "device/failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ModbusRTU;
struct Ask;

// Reading: what the four exchanges need, fixed before anything is sent.
struct ReadPlan {
    int type = 0; // register addresses
    int min = 0;
    int max = 0;
    int temperature = 0;
    double min_scale = 1;
    double max_scale = 1;
};

// The addresses of sensor_type, min_value, max_value and temperature, in this order, then the
// two scales; the first that cannot be had is the refusal.
Checked<ReadPlan> plan_read(const TransmitterMap &config);

// The four words as received.
struct Words {
    uint16_t type = 0;
    uint16_t min = 0;
    uint16_t max = 0;
    uint16_t temperature = 0;
};

using WordsRead = Result<Words, LinkError>;

// Sensor type, range minimum, range maximum (holding registers), then the temperature (an
// input register); the first failure ends the read.
WordsRead read_words(ModbusRTU &link, const ReadPlan &plan);
// The same read on `ask`'s terms (another device address on the same line: a scan's).
WordsRead read_words(ModbusRTU &link, const Ask &ask, const ReadPlan &plan);

// What a read shows.
struct Shown {
    uint16_t type_code = 0;
    std::optional<std::string> type_name; // absent when no sensor type has this code
    double min = 0;
    double max = 0;
    std::string temperature; // "25.37 °C"
};

Shown shown_values(const Words &words, const ReadPlan &plan, const TransmitterMap &config);

// The name of the sensor type with `code`; where several share it, the last in the file.
// A code that is not a whole number matches nothing.
std::optional<std::string> type_name(const TransmitterMap &config, long long code);

// The sensor type names, in file order.
std::vector<std::string> type_names(const TransmitterMap &config);

// Saving: the six values the three writes need, fixed before anything is sent.
struct SavePlan {
    int type = 0; // register addresses
    int min = 0;
    int max = 0;
    long long code = 0;
    uint16_t min_word = 0;
    uint16_t max_word = 0;
    double min_scale = 1; // the scales the words were made at
    double max_scale = 1;
};

// The range values as the registers hold them once `plan` is written (rounding may make them
// differ from what was asked), with their scales.
struct WrittenRange {
    double min = 0;
    double max = 0;
    double min_scale = 1;
    double max_scale = 1;
};
WrittenRange written_range(const SavePlan &plan);

// What the operator asks a save to write.
struct Asked {
    std::string type; // the sensor type's name
    double min = 0;
    double max = 0;
};

// Looks up the three addresses, the code of the asked type (0 when no sensor type has that
// name) and the two words, refusing a code outside 0..65535, a value outside the accepted
// range (device/rules.h), an unusable scale and a value that does not fit its register.
Checked<SavePlan> plan_save(const TransmitterMap &config, const Asked &asked);

// The sensor type (Write Multiple Registers with one value), then the range minimum and
// maximum (Write Single Register each); the first failure ends the save, and what went
// before it stays written.
std::optional<LinkError> write_settings(ModbusRTU &link, const SavePlan &plan);

// A register that does not hold what was written: `key` is its register-map key.
struct Mismatch {
    std::string key;
    long long wrote = 0;
    long long holds = 0;
};

struct Verification {
    std::optional<LinkError> error;   // the read-back failed
    std::vector<Mismatch> mismatches; // in the order of the writes
    // What sensor type, minimum and maximum hold, once read back (the temperature is not read).
    std::optional<Words> held;
    bool ok() const { return !error && mismatches.empty(); }
};

// A save and its read-back: the read-back is made only once all three writes went through.
struct SaveOutcome {
    std::optional<LinkError> write_error; // a write failed: what went before it stays written
    Verification check;
    bool verified() const { return !write_error && check.ok(); }
};

// The registers among sensor type, minimum and maximum that do not hold what `plan` wrote.
std::vector<Mismatch> compare_written(const SavePlan &plan, const Words &held);

// A mismatch as the operator's field shows it: `field` is the field's key ("type", "min" or
// "max", as the catalogue names its label); a range in engineering units (the word at its
// register's scale, as written_range does), the sensor type as its code with its name from the
// configuration where it has one. The faces word it.
struct MismatchShown {
    std::string field;
    double held = 0;
    double wrote = 0;
    double scale = 1;                     // the range register's; 1 for the sensor type
    std::optional<std::string> held_name; // the sensor type's only
    std::optional<std::string> wrote_name;
};
MismatchShown mismatch_shown(const Mismatch &m, const SavePlan &plan, const TransmitterMap &config);

// What the three registers read back after a save show, at the scales `plan` wrote them with
// (the temperature is not part of it).
Shown shown_after_save(const Words &held, const SavePlan &plan, const TransmitterMap &config);

// Reads the three registers back and compares them with what `plan` wrote.
Verification verify_settings(ModbusRTU &link, const SavePlan &plan);
