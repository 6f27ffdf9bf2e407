/*
 * Sends one frame over a serial port that it opens itself and collects the reply as plain bytes.
 * On either platform exchange_raw claims the port, sets its framing, takes out what was already
 * waiting, writes the frame and lets it drain before listen starts its clock. listen is common to
 * both; each platform passes it a read bound to its own handle. Port closes the handle on every
 * way out, and only after the returned error has been built, so closing cannot overwrite the
 * system's error code.
 */
#include "link/raw_exchange.h"

#include "base/system_text.h"
#include "link/serial_transport.h"

#include "link/modbus_client.h"
#include "link/system_error.h"

#include <algorithm>
#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Past the timeout, bytes still arriving within this of each other are the rest of a frame.
constexpr auto TRAILING = std::chrono::milliseconds(50);

// Call this straight after the call that failed: it reads the thread's last system error, which
// the next system call may replace.
LinkError port_failure(LinkFailure kind) {
    const SystemError e = last_system_error();
    return {kind, e.code, e.text};
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Reads until `complete` or the deadline as raw_exchange.h tells it; `read_some` waits at most
// the time it is given and appends what came, false when the port failed.
template <typename ReadSome>
std::optional<LinkError> listen(HeardBack &heard, const LinkSettings &s, const Complete &complete,
                                ReadSome read_some) {
    const Clock::time_point sent = Clock::now();
    const Clock::time_point deadline = sent + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(s.timeout));
    Clock::time_point last = sent;
    // `complete` is asked before the first read too, with no bytes; if it accepts that, `last_ms`
    // stays unset.
    while (!complete(heard.bytes)) {
        const Clock::time_point now = Clock::now();
        // With a timeout of 500 ms, a byte at 480 ms moves the end to 530 ms, while one at 100 ms
        // leaves it at 500. With nothing heard there is no extension.
        const Clock::time_point until =
            heard.bytes.empty() ? deadline : std::max(deadline, last + TRAILING);
        if (now >= until)
            break;
        const size_t before = heard.bytes.size();
        // The cast drops fractions, so 0.4 ms left would become a wait of zero and the loop would
        // spin; the added millisecond makes it 1, and 12.4 becomes 13.
        if (!read_some(heard.bytes, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - now + std::chrono::milliseconds(1))))
            return port_failure(LinkFailure::port);
        // A read may succeed with nothing, after a wait that ran out or a signal; only real bytes
        // move `last`.
        if (heard.bytes.size() > before) {
            last = Clock::now();
            heard.last_ms = ms_between(sent, last);
        }
    }
    return std::nullopt;
}

#ifndef _WIN32
speed_t speed_of(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    // B0 stands for a rate that is not in the list. exchange_raw turns it away before termios sees
    // it, where it would mean hanging up the line.
    default:
        return B0;
    }
}

// The descriptor, closed once.
class Port {
  public:
    explicit Port(int fd) : fd_(fd) {}
    ~Port() {
        if (fd_ < 0)
            return;
        // The exclusive mark belongs to the terminal, not to this descriptor, so it is lifted
        // before the close.
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;
    int fd() const { return fd_; }

  private:
    const int fd_;
};

// Whatever can be read now, appended; false when the port failed.
bool read_now(int fd, std::vector<uint8_t> &into, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    // A signal counts as nothing heard, not as a failure: listen works out the time left and calls
    // again.
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    // One call takes at most 256 bytes; listen comes back for more.
    uint8_t buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // The descriptor is non-blocking, so EAGAIN only means that there was nothing to read after
    // all.
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    into.insert(into.end(), buffer, buffer + n);
    return true;
}
#endif

} // namespace

#ifndef _WIN32
Result<HeardBack, LinkError> exchange_raw(const LinkSettings &s, const std::vector<uint8_t> &frame,
                                          const Complete &complete) {
    using Outcome = Result<HeardBack, LinkError>;
    // Checked before the open, so an unsupported rate leaves the port untouched. The error then
    // carries the rate itself where other failures carry a system code.
    const speed_t speed = speed_of(s.baudrate);
    if (speed == B0)
        return Outcome::failure(
            {LinkFailure::bad_baudrate, s.baudrate, std::to_string(s.baudrate)});
    clear_last_system_error();
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the program's controlling terminal.
    const Port port(::open(s.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (port.fd() < 0) {
        // TIOCEXCL, held by another program, refuses the open with EBUSY.
        return Outcome::failure(
            port_failure(errno == EBUSY ? LinkFailure::port_in_use : LinkFailure::open_failed));
    }
    // As the link: no other link, ours or another program's, shares the line meanwhile.
    if (flock(port.fd(), LOCK_EX | LOCK_NB) != 0)
        return Outcome::failure(port_failure(LinkFailure::port_in_use));
    ioctl(port.fd(), TIOCEXCL);

    termios t{};
    if (tcgetattr(port.fd(), &t) != 0)
        return Outcome::failure(port_failure(LinkFailure::open_failed));
    // Raw mode turns off echo, line editing and the translation of line ends, which would alter
    // binary frames. It also sets 8 data bits and no parity, so the framing has to be applied
    // after it.
    cfmakeraw(&t);
    // CLOCAL ignores the modem status lines; CREAD switches the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // Any size other than 5, 6 or 7 gives 8 data bits.
    t.c_cflag |= s.bytesize == 5 ? CS5 : s.bytesize == 6 ? CS6 : s.bytesize == 7 ? CS7 : CS8;
    if (s.parity != "N")
        t.c_cflag |= PARENB | (s.parity == "O" ? PARODD : 0);
    if (s.stopbits == 2)
        t.c_cflag |= CSTOPB;
    // With both at zero a read returns at once with what is there; the waiting is done in poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(port.fd(), TCSANOW, &t) != 0)
        return Outcome::failure(port_failure(LinkFailure::open_failed));

    HeardBack heard;
    // Read before the write, so that a late answer to an earlier request cannot pass for the
    // answer to this frame.
    if (!read_now(port.fd(), heard.waiting, 0))
        return Outcome::failure(port_failure(LinkFailure::port));
    // The port may take only part of the frame: if 5 of 8 bytes went, the next round writes the
    // other 3. When it takes none, the loop waits up to 100 ms for room and tries again.
    for (size_t sent = 0; sent < frame.size();) {
        const ssize_t n = ::write(port.fd(), frame.data() + sent, frame.size() - sent);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return Outcome::failure(port_failure(LinkFailure::port));
        if (n > 0)
            sent += size_t(n);
        else {
            pollfd p{port.fd(), POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
    // The write only fills the driver's buffer. Waiting here keeps the sending time out of the
    // timeout: 8 bytes of 10 bits at 9600 baud take about 8.3 ms.
    tcdrain(port.fd());
    const auto failed =
        listen(heard, s, complete, [&](std::vector<uint8_t> &into, std::chrono::milliseconds wait) {
            return read_now(port.fd(), into, int(wait.count()));
        });
    if (failed)
        return Outcome::failure(*failed);
    return Outcome::success(std::move(heard));
}
#else
namespace {
// The handle, closed once.
class Port {
  public:
    explicit Port(HANDLE h) : h_(h) {}
    ~Port() {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;
    HANDLE handle() const { return h_; }

  private:
    const HANDLE h_;
};

// With `ms` at 0 the multiplier is 0 too, and a read returns at once with whatever is buffered.
bool set_read_wait(HANDLE h, DWORD ms) {
    COMMTIMEOUTS t{};
    // Returns with what has arrived as soon as anything has, or after `ms` with nothing.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = ms == 0 ? 0 : MAXDWORD;
    t.ReadTotalTimeoutConstant = ms;
    // A write that cannot proceed ends after 5 s instead of blocking for good.
    t.WriteTotalTimeoutConstant = 5000;
    return SetCommTimeouts(h, &t) != 0;
}

// The wait is set anew for each read, because listen passes a different remainder every time.
bool read_now(HANDLE h, std::vector<uint8_t> &into, DWORD wait_ms) {
    if (!set_read_wait(h, wait_ms))
        return false;
    uint8_t buffer[256];
    DWORD got = 0;
    // A wait that ran out is a success with `got` at 0, so nothing is appended and the port has
    // not failed.
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr))
        return false;
    into.insert(into.end(), buffer, buffer + got);
    return true;
}
} // namespace

Result<HeardBack, LinkError> exchange_raw(const LinkSettings &s, const std::vector<uint8_t> &frame,
                                          const Complete &complete) {
    using Outcome = Result<HeardBack, LinkError>;
    clear_last_system_error();
    // No sharing: a port another program has open refuses this open.
    const Port port(CreateFileW(wide_of(serial_device_name(s.port)).c_str(),
                                GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    if (port.handle() == INVALID_HANDLE_VALUE) {
        // Reading the code does not clear it, so port_failure finds the same one again.
        const DWORD err = GetLastError();
        return Outcome::failure(
            port_failure(err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION
                             ? LinkFailure::port_in_use
                             : LinkFailure::open_failed));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's present settings; fields not assigned below keep their values.
    if (!GetCommState(port.handle(), &dcb))
        return Outcome::failure(port_failure(LinkFailure::open_failed));
    dcb.BaudRate = DWORD(s.baudrate);
    dcb.ByteSize = BYTE(s.bytesize);
    dcb.Parity = s.parity == "E" ? EVENPARITY : s.parity == "O" ? ODDPARITY : NOPARITY;
    dcb.fParity = s.parity != "N";
    dcb.StopBits = s.stopbits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    // All flow control is off: a device without handshake lines would otherwise stall the write,
    // and frame bytes equal to the XON or XOFF characters would be taken out of the data.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port.handle(), &dcb))
        return Outcome::failure(port_failure(LinkFailure::open_failed));

    HeardBack heard;
    if (!read_now(port.handle(), heard.waiting, 0))
        return Outcome::failure(port_failure(LinkFailure::port));
    DWORD written = 0;
    // A short write is a failure here; the rest is not sent in a second call.
    if (!WriteFile(port.handle(), frame.data(), DWORD(frame.size()), &written, nullptr) ||
        written != frame.size())
        return Outcome::failure(port_failure(LinkFailure::port));
    // Returns once the frame has left the driver.
    FlushFileBuffers(port.handle());
    const auto failed =
        listen(heard, s, complete, [&](std::vector<uint8_t> &into, std::chrono::milliseconds wait) {
            return read_now(port.handle(), into, DWORD(wait.count()));
        });
    if (failed)
        return Outcome::failure(*failed);
    return Outcome::success(std::move(heard));
}
#endif
