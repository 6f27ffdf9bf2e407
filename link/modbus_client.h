#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The baud rates the operator can choose, ascending.
extern const std::vector<int> BAUDRATES;

// Link results: a value or the text of why there is none. Failure is told by the presence of
// `error`, never by whether it is empty.
struct RegistersResult {
    std::optional<std::vector<uint16_t>> registers;
    std::optional<std::string> error;
};

struct RegisterResult {
    std::optional<uint16_t> value;
    std::optional<std::string> error;
};

struct WriteResult {
    bool ok = false;
    std::optional<std::string> error;
};

struct ModbusMaster;

// One Modbus RTU link: one serial port, one framing, one device address. Every read and write
// blocks the calling thread and returns a link result; nothing of the line's failures escapes.
// One lock per link keeps exchanges from several threads apart, and keeps them off a closed port.
class ModbusRTU {
  public:
    ModbusRTU(const std::string &port, int baudrate = 9600, int slave = 1,
              const std::string &parity = "N", int stopbits = 1, int bytesize = 8,
              double timeout = 0.5, int retries = 1);
    ~ModbusRTU();
    ModbusRTU(const ModbusRTU &) = delete;
    ModbusRTU &operator=(const ModbusRTU &) = delete;

    // Opens the port, exclusively. False when it cannot be opened (or the framing was refused).
    bool connect();
    // Never fails; waits for an exchange in progress to end.
    void close();
    // The link's own knowledge: opened and not closed since. Cheap and lock-free for the GUI.
    bool is_open() const { return open_.load(); }
    // Empty, or why the framing given to the constructor cannot be used.
    const std::string &framing_error() const { return framing_error_; }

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
    enum class Attempt { good, exception, failed };
    RegistersResult read_with_retry(int function, long long address, long long count);
    Attempt attempt_read(int function, int address, int count, std::vector<uint16_t> &out,
                         std::string &error, bool &timed_out);
    WriteResult write(int function, long long address, const std::vector<long long> &values);
    // Waits out the silent interval since the last frame; called with the lock held.
    void keep_frame_gap();

    std::string port_;
    std::string framing_error_;
    // Guards the master (`client`), every exchange on it and `last_frame_`; `open_` changes
    // only under it.
    std::mutex lock_;
    ModbusMaster *client = nullptr;
    std::atomic<bool> open_{false};
    const std::chrono::microseconds frame_gap_;
    std::chrono::steady_clock::time_point last_frame_{};
};
