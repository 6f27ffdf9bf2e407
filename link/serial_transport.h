#pragma once

#include "link/transport.h"

#include <atomic>
#include <memory>
#include <string>

struct LinkSettings;

// The name a serial port is opened by: on Windows through the device namespace (COM10 and
// above only so, and virtual ports by whatever name they have); elsewhere the name itself.
std::string serial_device_name(const std::string &port);

// Modbus RTU on a serial port, through libmodbus's RTU backend.
class SerialTransport final : public Transport {
  public:
    // The transport for `settings`, whose framing has been checked; libmodbus's refusal
    // otherwise.
    static std::unique_ptr<Transport> make(const LinkSettings &settings,
                                           std::optional<LinkError> &refused);
    ~SerialTransport() override;

    std::optional<LinkError> open() override;
    void close() override;
    bool is_open() const override { return port_open_; }
    // Ends the wait for an answer now (elsewhere than on Windows, where it runs out within its
    // timeout): the wait is on the port and on a pipe of its own, which this makes readable.
    void interrupt() override;
    void flush() override;
    int send(const std::vector<uint8_t> &request, int &err) override;
    int receive(std::vector<uint8_t> &buffer, int &err, std::chrono::microseconds wait,
                bool quick) override;
    std::vector<uint8_t> framed(const std::vector<uint8_t> &request) const override;

  private:
    struct Context;
    SerialTransport(std::unique_ptr<Context> context, std::string port);

    // The port is closed exactly once: libmodbus on Windows keeps the handle after closing,
    // and a second CloseHandle would close whatever handle has since been given that number.
    const std::unique_ptr<Context> context_;
    const std::string port_;
    bool port_open_ = false;
#ifdef _WIN32
    bool fine_timer_ = false; // this port asked for a 1 ms timer period
#else
    // Waits for the first byte of an answer, or for interrupt(): false when none came, with
    // `err` set. libmodbus's own wait, a select on the port alone, cannot be woken.
    bool await_answer(std::chrono::microseconds wait, std::chrono::microseconds &left, int &err);
    // The pipe interrupt() writes to: made as the port opens, closed as it closes, so that it
    // costs two descriptors only while the port is open. Once written it stays readable: a
    // link that was closed never exchanges again. The write end is read by interrupt() on the
    // closing thread while the port may be opening on another (-1 until it is made).
    int wake_read_ = -1;
    std::atomic<int> wake_write_{-1};
#endif
};
