#pragma once

#include "app/transmitter_map.h"
#include "base/result.h"
#include "device/settings.h"
#include "link/link_error.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Session;
struct Ask;

// A scan of a bus: every device address asked in turn, briefly, on one open line (a serial
// port, or a gateway on the network), and each one that answers read in full.

// Why a list of IDs as the operator types it ("1-247", "5", "1-10,20") cannot be used.
enum class IdsProblem {
    empty,     // nothing, or an empty piece between commas
    not_an_id, // `part` is neither a whole number nor a range A-B of them
    outside,   // `part` names an ID outside SLAVE_LOW..SLAVE_HIGH (0 is every device's
               // broadcast, 248 and above are reserved)
    backwards, // `part` is a range whose first ID is above its last
};

struct IdsError {
    IdsProblem problem = IdsProblem::empty;
    std::string part; // the piece of the text at fault, as typed
};

// The IDs of `text` in the order given, each once: pieces parted by commas, each an ID or a
// range FIRST-LAST; spaces around a number are taken.
Result<std::vector<int>, IdsError> parse_ids(const std::string &text);

// What each ID is given past its request's time on the wire before it counts as silent.
inline constexpr std::chrono::milliseconds SCAN_WAIT{50};
// The scan's request as a serial line carries it: address, function, register, count, CRC.
inline constexpr int SCAN_REQUEST_BYTES = 8;

struct ScanPlan {
    std::vector<int> ids; // asked in this order; any outside SLAVE_LOW..SLAVE_HIGH is skipped
    std::chrono::milliseconds wait = SCAN_WAIT;
    ReadPlan read; // the probe asks the sensor type's register; an answer is read in full
};

// The rate the scan's requests are timed at: the link's own, or for a gateway the configured
// one (the rate its serial side is taken to run at).
int scan_baud(const Session &session, const TransmitterMap &config);

// The short request that asks whether `id` is there, waited for as long as the request takes
// on the wire at `baud` plus `wait`, asked once, with no hold-off after a silence (that would
// cost 1.2 s an ID) and no check of the gateway's framing.
Ask scan_ask(const Session &session, int id, int baud, std::chrono::milliseconds wait);

// Whether a failure of the short request still says a device is there: its exception answer.
// A gateway's own exceptions 10 and 11 say that it could not reach one.
bool device_answered(const LinkError &e);

// A device that answered the short request (with a value or an exception), and its read at
// the link's own terms: the sensor type, the range and the temperature, or why the read failed.
struct ScanFound {
    int id = 0;
    std::optional<Words> words;
    std::optional<Shown> shown; // the words as a read shows them
    std::optional<LinkError> failure;
};

// Told after each ID, on the scan's thread.
struct ScanStep {
    int id = 0;
    size_t done = 0;                  // IDs asked so far, this one among them
    size_t count = 0;                 // IDs the scan would ask
    const ScanFound *found = nullptr; // what this ID gave, when it answered
};
using ScanProgress = std::function<void(const ScanStep &)>;

struct ScanReport {
    std::vector<ScanFound> found; // in the order asked
    size_t asked = 0;
    bool stopped = false; // the cancel flag ended it; what was found stays
    // The line itself failed (device/link_watch.h's port_failed): the scan ended there.
    std::optional<LinkError> line_failure;
};

// Asks every ID of `plan` on `session`'s open line, in turn, and reads each one that answers
// at the link's own terms. `cancel` is looked at before each ID. Exchanges of others on the
// same session take turns with the scan's. Blocks the calling thread.
ScanReport scan_bus(Session &session, const ScanPlan &plan, const TransmitterMap &config,
                    const std::atomic<bool> &cancel, const ScanProgress &progress = {});
