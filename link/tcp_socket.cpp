/*
 * Connects to a gateway over TCP and moves bytes both ways, with a time limit on the wait for a
 * connection and for data. connect tries the host's addresses in non-blocking mode against one
 * common deadline and returns a blocking socket; read_some then polls before it reads, and sending
 * loops until everything is taken. A TcpSocket owns one handle, and moving it leaves the source
 * empty. Common Winsock codes become errno values, so that the same comparisons serve both
 * platforms.
 */
#include "link/tcp_socket.h"

#include "base/system_text.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
// Winsock is started once for the process and stays up: libmodbus's TCP backend starts it too.
void start_sockets() {
    // Threads that arrive together wait here until the one start has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}
int poll_handles(WSAPOLLFD *fds, ULONG n, int ms) {
    return WSAPoll(fds, n, ms);
}
using PollFd = WSAPOLLFD;
#else
void start_sockets() {}
int poll_handles(pollfd *fds, nfds_t n, int ms) {
    return ::poll(fds, n, ms);
}
using PollFd = pollfd;
#endif

// Waits on one handle until `deadline`. A signal caught meanwhile (korvel-cli's for Ctrl+C)
// ends poll() early whatever SA_RESTART says: the wait goes on for what is left of it.
int poll_until(PollFd &p, Clock::time_point deadline);

// An IPv6 address has colons of its own, so it is bracketed to set the port apart: "::1" with port
// 502 gives "[::1]:502".
std::string where(const Endpoint &to) {
    const bool v6 = to.host.find(':') != std::string::npos;
    return (v6 ? "[" + to.host + "]" : to.host) + ":" + std::to_string(to.port);
}

// Rounds down, unlike poll_until: with 0.9 ms left this gives 0, and connect starts on no further
// address.
int ms_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

bool set_blocking(TcpSocket::Handle h, bool blocking) {
#ifdef _WIN32
    u_long nb = blocking ? 0 : 1;
    return ioctlsocket(h, FIONBIO, &nb) == 0;
#else
    // The present flags are read first so that only O_NONBLOCK changes.
    const int flags = fcntl(h, F_GETFL);
    return flags >= 0 &&
           fcntl(h, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
#endif
}

void close_handle(TcpSocket::Handle h) {
#ifdef _WIN32
    closesocket(h);
#else
    ::close(h);
#endif
}

// The connection's own failure once the wait for it ended: 0 when it is made.
int connect_result(TcpSocket::Handle h) {
    // A socket turns writable when connecting failed as well as when it succeeded; SO_ERROR tells
    // which.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(h, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0)
        return last_socket_error();
#ifdef _WIN32
    // SO_ERROR gives a Winsock code directly, without passing through last_socket_error, so it is
    // translated here.
    if (err == WSAECONNREFUSED)
        return ECONNREFUSED;
    if (err == WSAEHOSTUNREACH)
        return EHOSTUNREACH;
    if (err == WSAENETUNREACH)
        return ENETUNREACH;
    if (err == WSAETIMEDOUT)
        return ETIMEDOUT;
#endif
    return err;
}

LinkError connect_failure(int err, const Endpoint &to, std::chrono::milliseconds wait) {
    switch (err) {
    case ECONNREFUSED:
        return {LinkFailure::connection_refused, err, where(to)};
    case EHOSTUNREACH:
    case ENETUNREACH:
#ifdef EHOSTDOWN
    case EHOSTDOWN:
#endif
        return {LinkFailure::no_route, err, where(to)};
    case ETIMEDOUT:
        // The number in this error is the wait in milliseconds, not a system code.
        return {LinkFailure::connect_timeout, wait.count(), where(to)};
    default:
        return {LinkFailure::open_failed, err, errno_text(err)};
    }
}

int poll_until(PollFd &p, Clock::time_point deadline) {
    // The deadline is fixed and the rest worked out each round: a signal 300 ms into a wait of
    // 1000 leaves a poll of 700.
    for (;;) {
        // Rounded up: what is left of a wait, however little, is still waited.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int rc = poll_handles(&p, 1, left.count() < 0 ? 0 : int(left.count()));
        if (rc >= 0 || last_socket_error() != EINTR)
            return rc;
    }
}

} // namespace

TcpSocket::Handle TcpSocket::invalid() {
#ifdef _WIN32
    return INVALID_SOCKET;
#else
    return -1;
#endif
}

int last_socket_error() {
#ifdef _WIN32
    switch (WSAGetLastError()) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
        return ECONNRESET;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    // Winsock reports a non-blocking connect under way as "would block"; mapped to EINPROGRESS, it
    // takes the same branch in connect as elsewhere.
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
        return EINPROGRESS;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSAENETUNREACH:
        return ENETUNREACH;
    // Codes not listed stay Winsock numbers.
    default:
        return WSAGetLastError();
    }
#else
    return errno;
#endif
}

TcpSocket::~TcpSocket() {
    close();
}

// release leaves the source with an invalid handle, so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket &&other) noexcept : handle_(other.release()) {}

TcpSocket &TcpSocket::operator=(TcpSocket &&other) noexcept {
    // Without this test, a move onto itself would close the very handle it is meant to keep.
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

bool TcpSocket::is_open() const {
    return handle_ != invalid();
}

// Gives the handle up without closing it; whoever takes the result must close it.
TcpSocket::Handle TcpSocket::release() {
    const Handle h = handle_;
    handle_ = invalid();
    return h;
}

void TcpSocket::close() {
    // The handle is forgotten before it is closed, so a second close does nothing and cannot hit a
    // number the system has since given to something else.
    if (is_open())
        close_handle(release());
}

Result<TcpSocket, LinkError> TcpSocket::connect(const Endpoint &to,
                                                std::chrono::milliseconds wait) {
    using R = Result<TcpSocket, LinkError>;
    start_sockets();
    const auto deadline = Clock::now() + wait;
    addrinfo hints{};
    // Asks for IPv4 and IPv6 addresses alike.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(to.port);
    const int gai = getaddrinfo(to.host.c_str(), service.c_str(), &hints, &found);
    // `gai` is a getaddrinfo code, from a different set than errno.
    if (gai != 0 || !found)
        return R::failure({LinkFailure::name_not_resolved, gai, to.host});
    const std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);

    // The first address that takes the connection; the failure of the last one tried.
    int last_err = ETIMEDOUT;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        const Handle h = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (h == invalid()) {
            last_err = last_socket_error();
            continue;
        }
        // From here `s` owns the handle, so each `continue` or `break` below closes it.
        TcpSocket s(h);
#ifndef _WIN32
        // Programs started by this process do not inherit the connection.
        fcntl(h, F_SETFD, FD_CLOEXEC);
#endif
        // A request is a few bytes: it goes out at once, not after Nagle's wait.
        const int on = 1;
        setsockopt(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
        // A blocking connect would last as long as the system likes; this way the wait happens in
        // poll_until and ends at the deadline.
        if (!set_blocking(h, false)) {
            last_err = last_socket_error();
            continue;
        }
        int err = 0;
        if (::connect(h, a->ai_addr, socklen_t(a->ai_addrlen)) != 0) {
            err = last_socket_error();
            if (err == EINPROGRESS || err == EWOULDBLOCK
#ifdef EAGAIN
                || err == EAGAIN
#endif
            ) {
                PollFd p{};
                p.fd = h;
                p.events = POLLOUT;
                const int rc = poll_until(p, deadline);
                // Above zero the attempt is decided, one way or the other; zero means the deadline
                // passed; below zero the poll itself failed.
                err = rc > 0 ? connect_result(h) : rc == 0 ? ETIMEDOUT : last_socket_error();
            }
        }
        if (err == 0) {
            // send_all_on does not wait for room, so on a non-blocking socket a full send buffer
            // would come back as an error.
            set_blocking(h, true);
            return R::success(std::move(s));
        }
        last_err = err;
        // The addresses share one wait: if the first of them refuses after 200 ms of 3000, the
        // second has 2800 left. Once the time is used up, the result is a timeout, whatever the
        // last address answered.
        if (err == ETIMEDOUT || ms_left(deadline) == 0) {
            last_err = ETIMEDOUT;
            break;
        }
    }
    return R::failure(connect_failure(last_err, to, wait));
}

// Ends both directions but leaves the handle open and with its owner, who still has to close it.
void shut_down(TcpSocket::Handle h) {
#ifdef _WIN32
    ::shutdown(h, SD_BOTH);
#else
    ::shutdown(h, SHUT_RDWR);
#endif
}

int TcpSocket::send_all(const uint8_t *bytes, size_t n) {
    return send_all_on(handle_, bytes, n);
}

int send_all_on(TcpSocket::Handle h, const uint8_t *bytes, size_t n) {
    // send may take only part: if 7 of 12 bytes went, the pointer moves on by 7 and 5 remain.
    while (n > 0) {
#ifdef _WIN32
        const int sent = ::send(h, reinterpret_cast<const char *>(bytes), int(n), 0);
#else
        // A gateway that closed its end must fail this call, not end the program.
        const ssize_t sent = ::send(h, bytes, n, MSG_NOSIGNAL);
#endif
        if (sent < 0) {
            const int err = last_socket_error();
            if (err == EINTR)
                continue;
            // A closed connection gets the same code here as in read_some.
            return err == EPIPE ? ECONNRESET : err;
        }
        bytes += sent;
        n -= size_t(sent);
    }
    return 0;
}

// Returns the number of bytes read, 0 with `err` at 0 when nothing came in time, or -1 with `err`
// set. `room` must be above zero, since an empty read would look like a closed connection.
int TcpSocket::read_some(uint8_t *into, size_t room, std::chrono::microseconds wait, int &err) {
    err = 0;
    PollFd p{};
    p.fd = handle_;
    p.events = POLLIN;
    const auto deadline = Clock::now() + wait;
    const int rc = poll_until(p, deadline);
    if (rc == 0)
        return 0;
    if (rc < 0) {
        err = last_socket_error();
        return -1;
    }
#ifdef _WIN32
    const int got = ::recv(handle_, reinterpret_cast<char *>(into), int(room), 0);
#else
    // poll has reported the socket ready, so this repeats only when a signal interrupts it.
    ssize_t got = -1;
    do
        got = ::recv(handle_, into, room, 0);
    while (got < 0 && errno == EINTR);
#endif
    // Readable with no bytes means the other end has closed. It becomes -1 because 0 already
    // stands for a wait that ran out.
    if (got == 0) {
        err = ECONNRESET; // closed by the gateway
        return -1;
    }
    if (got < 0) {
        err = last_socket_error();
        return -1;
    }
    return int(got);
}

// Throws away what has already arrived, without waiting for more. A closed or failed connection
// also ends the loop, and the caller is not told.
void TcpSocket::drain() {
    uint8_t scrap[256];
    int err = 0;
    while (read_some(scrap, sizeof scrap, std::chrono::microseconds(0), err) > 0) {
    }
}
