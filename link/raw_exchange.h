#pragma once

#include "base/result.h"
#include "link/link_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct LinkSettings;

// One frame written to a serial port as it is, and every byte that came back, as it came: for
// korvel-cli doctor, which must look past an adapter that sends our requests back. The link
// (libmodbus) reads such an echo for the answer and drops what follows it; here nothing is
// read as a frame, so the caller finds the answer behind the echo itself.

struct HeardBack {
    std::vector<uint8_t> waiting; // unread before the frame went out: a late answer, noise
    std::vector<uint8_t> bytes;   // what came back after it, in order
    // From the frame's end on the wire (as far as the system tells it) to the last byte heard.
    std::optional<double> last_ms;
};

// Whether the bytes heard so far are all that is waited for.
using Complete = std::function<bool(const std::vector<uint8_t> &bytes)>;

// Opens `settings.port` at its framing, exclusively as the link does, writes `frame`, and reads
// until `complete` says the bytes are whole, or until the settings' timeout has passed since the
// frame went out and no byte has come for a while (the rest of a frame still arriving is
// read). Closes the port. The settings' device address, retries and tap play no part.
Result<HeardBack, LinkError> exchange_raw(const LinkSettings &settings,
                                          const std::vector<uint8_t> &frame,
                                          const Complete &complete);
