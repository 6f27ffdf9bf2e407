#pragma once

#include "link/endpoint.h"
#include "link/link_error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// One way onto the line for a link: it opens and closes the line, frames a request (the device
// address, the function and its data) for the wire, and reads an answer back. The link above
// it keeps the rules that hold on every line: turns, silences, retries, hold-offs and taps.
//
// Sends and receives report as libmodbus does, so that every transport is judged by one rule:
// a count of bytes, 0 for a whole frame that was not addressed to us, or -1 with `err` set to
// an errno or libmodbus code (ETIMEDOUT, EMBBADCRC...). They are called by the exchange that
// owns the line only.
class Transport {
  public:
    virtual ~Transport() = default;

    // Opens the line, exclusively: the reason when it cannot be opened. Blocks for as long as
    // the line takes.
    virtual std::optional<LinkError> open() = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Called from another thread, with the link's lock held, while an exchange is on the wire:
    // ends its wait now where the line allows it (a connection is shut down; a serial port's
    // wait for an answer is woken, except on Windows, where it runs out within its timeout).
    // The exchange still closes the line as it ends.
    virtual void interrupt() {}

    // Drops whatever waits unread.
    virtual void flush() = 0;
    // `request` starts with the device address it is for.
    virtual int send(const std::vector<uint8_t> &request, int &err) = 0;
    // Reads one answer into `buffer`, which it sizes, as the RTU frame it stands for (the
    // device address, the PDU and a CRC), waiting up to `wait` for it to begin; `quick`: only
    // what has already arrived (a late answer waited out), not a whole wait's worth.
    virtual int receive(std::vector<uint8_t> &buffer, int &err, std::chrono::microseconds wait,
                        bool quick = false) = 0;
    // The request as it went on the wire, for the tap.
    virtual std::vector<uint8_t> framed(const std::vector<uint8_t> &request) const = 0;
    // What arrived of the last answer as it was on the wire, for the tap: the bytes `receive`
    // gave, unless the line frames them otherwise.
    virtual std::vector<uint8_t> as_told(std::vector<uint8_t> arrived) const { return arrived; }
    // Whether the frames on the wire carry an MBAP header (Modbus TCP) rather than a CRC.
    virtual bool mbap() const { return false; }
    // For a gateway that has not answered: whether it answers `request` in the other framing,
    // asked once on a connection of its own (absent: it does not, or this is no gateway).
    virtual std::optional<Reach> other_framing(const std::vector<uint8_t> &request,
                                               std::chrono::microseconds wait) {
        (void)request;
        (void)wait;
        return std::nullopt;
    }
};
