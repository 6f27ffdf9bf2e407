#pragma once

#include "base/result.h"
#include "link/endpoint.h"
#include "link/link_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

// One TCP connection to a gateway, opened by us: nothing here ever listens. Closed with its
// owner.
class TcpSocket {
  public:
#ifdef _WIN32
    using Handle = uintptr_t; // SOCKET
#else
    using Handle = int;
#endif
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket &&other) noexcept;
    TcpSocket &operator=(TcpSocket &&other) noexcept;
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    // Resolves the host and connects to the first of its addresses that takes the connection,
    // within `wait` in all. Each failure for what it is: the name unknown, refused, no route,
    // or no answer in time.
    static Result<TcpSocket, LinkError> connect(const Endpoint &to, std::chrono::milliseconds wait);

    bool is_open() const;
    Handle handle() const {
        return handle_;
    }
    // Gives the handle up to an owner that closes it itself (libmodbus's context).
    Handle release();
    void close();

    // Writes all of `bytes`; the errno-style code of the failure otherwise (ECONNRESET,
    // EPIPE...), 0 when written.
    int send_all(const uint8_t *bytes, size_t n);
    // Reads what has arrived, waiting up to `wait` for the first of it: the count (> 0), or 0
    // with `err` 0 when nothing came in time, or -1 with `err` set (ECONNRESET for a
    // connection the gateway closed).
    int read_some(uint8_t *into, size_t room, std::chrono::microseconds wait, int &err);
    // Drops whatever waits unread.
    void drain();

  private:
    explicit TcpSocket(Handle h) : handle_(h) {}
    Handle handle_ = invalid();
    static Handle invalid();
};

// Shuts a connection down both ways, without closing its handle: whoever waits on it wakes at
// once, as if the gateway had closed it.
void shut_down(TcpSocket::Handle h);

// Writes all of `bytes` on a connection: 0, or the errno-style code of the failure
// (ECONNRESET for one the gateway closed).
int send_all_on(TcpSocket::Handle h, const uint8_t *bytes, size_t n);

// The system's error number for the last socket call, as an errno value (on Windows the
// WSA code turned into the errno of the same meaning where there is one).
int last_socket_error();
