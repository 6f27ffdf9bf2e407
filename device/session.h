#pragma once

#include "adapter/latency.h"
#include "app/transmitter_map.h"
#include "base/result.h"
#include "device/connection.h"
#include "device/failure.h"
#include "device/settings.h"
#include "link/frame.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ModbusRTU;
struct Ask;

// The operator's link to one transmitter, as the window and korvel-cli both use it: opened
// and closed by its owner, its exchanges run on any thread (they block it) and take turns on
// the line. The link's framing, timeout and retry rules, and how long its port may stay held
// after a close, are known here only.
class Session {
    struct Made {};

  public:
    // The link the configuration gives for `target` (its framing and timeout, the link's retry
    // count), not yet opened. A value the configuration cannot give is a refusal of kind
    // `config`; one the link refuses is the link's failure (bad_parity, bad_baudrate...).
    // With `tap`, the link tells it every frame (link/frame.h). `adapters`: where the port's
    // adapter and its latency timer are looked up as it opens.
    static Result<std::shared_ptr<Session>, Failure> make(const TransmitterMap &config,
                                                          const Target &target,
                                                          FrameTap tap = nullptr,
                                                          AdapterSources adapters = {});
    Session(Made, std::unique_ptr<ModbusRTU> link, Target target, AdapterSources adapters);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Opens the port, exclusively; the reason when it cannot be opened. Blocks as long as the
    // port takes, and learns the port's adapter on the way.
    Done<LinkError> open();
    // Never waits: see ModbusRTU::close. A save on the wire runs to its end first: the
    // session counts as closed at once, and its link closes as the save's last write ends, so
    // a transmitter is never left with the sensor type of one configuration and the range of
    // another.
    void close();
    bool is_open() const;
    // Whether the port is still held, by an exchange ending after close().
    bool holds_port() const;
    const Target &target() const { return target_; }
    // The USB adapter behind the port and its latency timer as the port opened (after the
    // link's request for low latency); absent before, or when the port is no known adapter.
    std::optional<AdapterLatency> adapter() const;
    // How long after close() an exchange may still hold the port: a save's three writes, and
    // the late answer the last may still be waiting out.
    std::chrono::milliseconds release_bound() const;

    // Returns once no late answer to this session's requests can still arrive (blocks).
    void settle();

    // The blocking exchanges.
    WordsRead read(const ReadPlan &plan);
    // The three writes of a save; the first failure ends it. A session closed before it began
    // writes nothing.
    Done<LinkError> save(const SavePlan &plan);
    Verification verify(const SavePlan &plan);
    // A save and its read-back as one: the registers are read back before a close that came
    // during the writes takes effect, so what the save did is known whatever happened meanwhile.
    SaveOutcome save_verified(const SavePlan &plan);
    // Whether a save of this session is under way (saves are counted: one ending says nothing
    // of another).
    bool saving() const;
    // One holding register: the watch that the transmitter still answers.
    Result<uint16_t, LinkError> check(int address);
    // One input register: the temperature's word.
    Result<uint16_t, LinkError> temperature(int address);

    // Other device addresses on this session's line, for a scan of the bus (device/scan.h).
    // The link's own terms for an exchange, for the scan to change.
    Ask ask() const;
    // How long `bytes` take on the wire at the link's framing and `baud` (a gateway's link has
    // no rate of its own: the one its serial side is taken to run at).
    std::chrono::microseconds wire_time(int bytes, int baud) const;
    // One holding register on `ask`'s terms.
    Result<uint16_t, LinkError> probe(const Ask &ask, int address);
    // The read at device address `slave`, at the link's own terms.
    WordsRead read_at(int slave, const ReadPlan &plan);

  private:
    const std::unique_ptr<ModbusRTU> link_;
    const Target target_;
    const AdapterSources adapters_;
    // A save counted in, or false when the session was closed before it began.
    bool begin_save();
    // Counts a save out, and closes the link if a close came during the saves.
    void end_save();

    mutable std::mutex lock_; // guards `saves_`, `close_after_save_` and `adapter_`
    std::optional<AdapterLatency> adapter_;
    int saves_ = 0;                   // saves under way
    bool close_after_save_ = false;   // close() came during them
    std::atomic<bool> closed_{false}; // close() was asked for, whether done or deferred
};
