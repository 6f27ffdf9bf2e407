#pragma once

#include "link/endpoint.h"
#include "link/tcp_socket.h"
#include "link/transport.h"

#include <atomic>
#include <memory>

struct LinkSettings;

// Modbus TCP to a gateway: each request in an MBAP header of its own transaction number, the
// device address as the unit ID; the answers read by libmodbus's TCP backend. The link sees
// an answer as the RTU frame it stands for, so that one set of rules judges every line; the
// tap sees the bytes as they were.
class ModbusTcpTransport final : public Transport {
  public:
    static std::unique_ptr<Transport> make(const Endpoint &to, const LinkSettings &settings,
                                           std::optional<LinkError> &refused);
    ~ModbusTcpTransport() override;

    std::optional<LinkError> open() override;
    void close() override;
    bool is_open() const override { return open_; }
    void interrupt() override;
    void flush() override;
    int send(const std::vector<uint8_t> &request, int &err) override;
    int receive(std::vector<uint8_t> &buffer, int &err, std::chrono::microseconds wait,
                bool quick) override;
    std::vector<uint8_t> framed(const std::vector<uint8_t> &request) const override;
    std::vector<uint8_t> as_told(std::vector<uint8_t> arrived) const override;
    bool mbap() const override { return true; }
    std::optional<Reach> other_framing(const std::vector<uint8_t> &request,
                                       std::chrono::microseconds wait) override;

  private:
    struct Context;
    ModbusTcpTransport(std::unique_ptr<Context> context, Endpoint to,
                       std::chrono::milliseconds connect_wait);

    const std::unique_ptr<Context> context_;
    const Endpoint to_;
    const std::chrono::milliseconds connect_wait_;
    bool open_ = false;
    // The connection's handle, for interrupt(): set once it is made, cleared before it is
    // closed; both under the link's lock, as interrupt() is called.
    std::atomic<long long> wake_{-1};
    uint16_t transaction_ = 0;    // of the last request sent
    std::vector<uint8_t> sent_;   // the last request as it went out
    std::vector<uint8_t> answer_; // the last answer as it came, when it was one
};

// The RTU frames themselves, CRC and all, over a TCP connection to a serial device server,
// which passes them to its serial side unchanged. Built on the link's own frame code.
class RtuOverTcpTransport final : public Transport {
  public:
    RtuOverTcpTransport(Endpoint to, std::chrono::milliseconds connect_wait);

    std::optional<LinkError> open() override;
    void close() override;
    bool is_open() const override { return socket_.is_open(); }
    void interrupt() override;
    void flush() override;
    int send(const std::vector<uint8_t> &request, int &err) override;
    int receive(std::vector<uint8_t> &buffer, int &err, std::chrono::microseconds wait,
                bool quick) override;
    std::vector<uint8_t> framed(const std::vector<uint8_t> &request) const override;
    std::optional<Reach> other_framing(const std::vector<uint8_t> &request,
                                       std::chrono::microseconds wait) override;

  private:
    const Endpoint to_;
    const std::chrono::milliseconds connect_wait_;
    TcpSocket socket_;
    std::atomic<long long> wake_{-1}; // as ModbusTcpTransport's
    int slave_ = 0;                   // of the last request sent
};

// How long a connection to a gateway may take: the link's answer timeout, but never less than
// a network's own round trips can need.
std::chrono::milliseconds connect_wait(double timeout_s);
