#pragma once

#include "link/link_error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The baud rates the operator can choose, ascending.
extern const std::vector<int> BAUDRATES;

// Link results: a value, or what failed. Failure is told by the presence of `error`.
struct RegistersResult {
    std::optional<std::vector<uint16_t>> registers;
    std::optional<LinkError> error;
};

struct RegisterResult {
    std::optional<uint16_t> value;
    std::optional<LinkError> error;
};

struct WriteResult {
    bool ok = false;
    std::optional<LinkError> error;
};

struct ModbusMaster;

// The silence that must part two frames at this framing: 3.5 characters of start, data,
// parity and stop bits; a fixed 1.75 ms above 19200 baud.
std::chrono::microseconds silent_interval(int baudrate, const std::string &parity, int stopbits,
                                          int bytesize);

// How long after a request that went unanswered its answer may still arrive: the timeout
// plus this. Until then no other request goes out on that link, so a late answer is never
// taken for the answer to the next one. (A read's retry of that same request may: the late
// answer is a right answer to it.)
constexpr std::chrono::milliseconds LATE_ANSWER_MARGIN{1200};

// One Modbus RTU link: one serial port, one framing, one device address. Every read and write
// blocks the calling thread and returns a link result; nothing of the line's failures escapes.
class ModbusRTU {
  public:
    ModbusRTU(const std::string &port, int baudrate = 9600, int slave = 1,
              const std::string &parity = "N", int stopbits = 1, int bytesize = 8,
              double timeout = 0.5, int retries = 1);
    ~ModbusRTU();
    ModbusRTU(const ModbusRTU &) = delete;
    ModbusRTU &operator=(const ModbusRTU &) = delete;

    // Opens the port, exclusively. False when it cannot be opened; `open_failure` says why.
    bool connect();
    // Never fails and never waits for an exchange: the link counts as closed at once, a wait
    // inside the link is cut short, and the port is closed as soon as an exchange in progress
    // on the line ends.
    void close();
    // Opened and not closed since. Cheap and lock-free for the GUI.
    bool is_open() const { return open_.load(); }
    // Whether the port's handle is still open (after close(), until the exchange ends).
    bool holds_port() const { return held_.load(); }
    // Why the framing given to the constructor cannot be used, if it cannot.
    const std::optional<LinkError> &framing_error() const { return framing_error_; }
    // Why the last connect() failed.
    std::optional<LinkError> open_failure() const;

    RegisterResult read_register(long long address);
    RegistersResult read_registers(long long address, long long count);
    WriteResult write_register(long long address, long long value);
    WriteResult write_registers(long long address, const std::vector<long long> &values);
    RegisterResult read_input_register(long long address);
    RegistersResult read_input_registers(long long address, long long count);

    const int slave;
    const double timeout;
    const int retries;

  private:
    class Exchange;
    enum class Outcome { good, exception, failed };
    RegistersResult read_with_retry(int function, long long address, long long count);
    // `retry`: the same request again, right after it went unanswered. A late answer to the
    // first attempt is then a right answer to this one, so it need not be waited out.
    Outcome transact(const std::vector<uint8_t> &request, std::vector<uint8_t> &response,
                     LinkError &error, bool retry = false);
    WriteResult write(int function, long long address, const std::vector<long long> &values);
    // Waits, with the lock held, until a request may go out; false when the link closed.
    bool wait_for_line(std::unique_lock<std::mutex> &held, bool retry);
    void close_port();
    void pause_between_attempts();

    std::string port_;
    std::optional<LinkError> framing_error_;
    const std::chrono::microseconds frame_gap_;
    std::unique_ptr<ModbusMaster> client;

    // Guards the master (`client`), every exchange on it, `last_frame_`, `quiet_until_`,
    // `after_timeout_`, `unanswered_` and `open_failure_`. Held for a whole exchange; close() never
    // waits for it.
    mutable std::mutex lock_;
    std::condition_variable closed_cv_;
    std::atomic<bool> open_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> close_requested_{false};
    std::chrono::steady_clock::time_point last_frame_{};
    std::chrono::steady_clock::time_point quiet_until_{};
    bool after_timeout_ = false;      // the last exchange on the line timed out
    std::vector<uint8_t> unanswered_; // the last request that timed out
    std::optional<LinkError> open_failure_;
};
