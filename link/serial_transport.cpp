#include "link/serial_transport.h"

#include "adapter/latency.h"
#include "link/frame.h"
#include "link/modbus_client.h"
#include "link/modbus_errors.h"

#include <modbus.h>

#include <algorithm>
#include <cmath>

#ifdef _WIN32
#include <timeapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

std::string serial_device_name(const std::string &port) {
#ifdef _WIN32
    // The operator still sees the short name.
    if (port.rfind("\\\\", 0) == 0)
        return port;
    return "\\\\.\\" + port;
#else
    return port;
#endif
}

// The RAII owner of libmodbus's context.
struct SerialTransport::Context {
    modbus_t *const ctx;
    explicit Context(modbus_t *c) : ctx(c) {}
    ~Context() { modbus_free(ctx); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
};

std::unique_ptr<Transport> SerialTransport::make(const LinkSettings &s,
                                                 std::optional<LinkError> &refused) {
    clear_errors();
    modbus_t *ctx = modbus_new_rtu(serial_device_name(s.port).c_str(), s.baudrate, s.parity[0],
                                   s.bytesize, s.stopbits);
    if (!ctx) {
        refused = failure_of(errno, LinkFailure::open_failed);
        return nullptr;
    }
    auto context = std::make_unique<Context>(ctx);
    // Recovery mode can block for ever on an unplugged adapter; the retry rule is the link's.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    return std::unique_ptr<Transport>(new SerialTransport(std::move(context), s.port));
}

SerialTransport::SerialTransport(std::unique_ptr<Context> context, std::string port)
    : context_(std::move(context)), port_(std::move(port)) {}

SerialTransport::~SerialTransport() {
    close();
}

std::optional<LinkError> SerialTransport::open() {
    modbus_t *ctx = context_->ctx;
    clear_errors();
    if (modbus_connect(ctx) != 0) {
        const int err = errno;
        LinkError why = failure_of(err, LinkFailure::open_failed);
#ifdef _WIN32
        if (why.code == ERROR_ACCESS_DENIED || why.code == ERROR_SHARING_VIOLATION)
            why.kind = LinkFailure::port_in_use;
#else
        // TIOCEXCL, held by another program, refuses the open with EBUSY.
        if (err == EBUSY)
            why.kind = LinkFailure::port_in_use;
#endif
        return why;
    }
    port_open_ = true;
#ifndef _WIN32
    // A second link on this port, in this process or another, must fail to open rather than
    // interleave its frames with ours. flock binds root too; TIOCEXCL keeps out programs that
    // take no lock. (Windows opens COM ports exclusively by itself.)
    const int fd = modbus_get_socket(ctx);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close();
        return LinkError{LinkFailure::port_in_use, err, errno_text(err)};
    }
    ioctl(fd, TIOCEXCL);
    // An FTDI adapter otherwise holds every answer back by its latency timer, 16 ms by
    // default. Asked only of USB adapters with such a timer; a refusal does no harm.
    request_low_latency(fd, port_);
    // Without the pipe (no descriptor left) a close still ends the wait, within its timeout.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read_ = wake[0];
        wake_write_ = wake[1];
    }
#else
    // The silences between frames are a few milliseconds; the default timer period is 15.6.
    fine_timer_ = timeBeginPeriod(1) == TIMERR_NOERROR;
#endif
    return std::nullopt;
}

void SerialTransport::close() {
    if (!port_open_)
        return;
    port_open_ = false;
    modbus_t *ctx = context_->ctx;
#ifndef _WIN32
    const int fd = modbus_get_socket(ctx);
    if (fd >= 0)
        ioctl(fd, TIOCNXCL);
    if (wake_read_ >= 0) {
        ::close(wake_read_);
        ::close(wake_write_.exchange(-1));
        wake_read_ = -1;
    }
#endif
    modbus_close(ctx);
#ifdef _WIN32
    if (fine_timer_)
        timeEndPeriod(1);
    fine_timer_ = false;
#endif
}

void SerialTransport::interrupt() {
#ifndef _WIN32
    const int w = wake_write_.load();
    if (w >= 0) {
        const char byte = 1;
        // A full pipe is readable already.
        [[maybe_unused]] const ssize_t n = ::write(w, &byte, 1);
    }
#endif
}

#ifndef _WIN32
bool SerialTransport::await_answer(std::chrono::microseconds wait, std::chrono::microseconds &left,
                                   int &err) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    pollfd fds[2] = {{modbus_get_socket(context_->ctx), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    for (;;) {
        left = std::max(
            std::chrono::microseconds(0),
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()));
        const timespec ts{time_t(left.count() / 1000000), long(left.count() % 1000000) * 1000};
        const int rc = ppoll(fds, 2, &ts, nullptr);
        if (rc < 0 && errno == EINTR)
            continue;
        // Cut short as a wait that ran out: the request went out, and its answer may still
        // come, so the link keeps the hold-off after it.
        if (rc == 0 || (rc > 0 && fds[1].revents != 0)) {
            err = ETIMEDOUT;
            return false;
        }
        // Bytes, or a fault of the port that libmodbus's read will tell.
        return true;
    }
}
#endif

void SerialTransport::flush() {
    modbus_flush(context_->ctx);
}

int SerialTransport::send(const std::vector<uint8_t> &request, int &err) {
    modbus_t *ctx = context_->ctx;
    // libmodbus keeps only the answers from the device the request is for.
    modbus_set_slave(ctx, request.empty() ? 0 : request[0]);
    clear_errors();
    const int rc = modbus_send_raw_request(ctx, request.data(), int(request.size()));
    err = errno;
    return rc;
}

int SerialTransport::receive(std::vector<uint8_t> &buffer, int &err, std::chrono::microseconds wait,
                             bool quick) {
    modbus_t *ctx = context_->ctx;
    buffer.assign(MODBUS_RTU_MAX_ADU_LENGTH, 0);
#ifndef _WIN32
    if (!quick && wake_read_ >= 0) {
        std::chrono::microseconds left{0};
        if (!await_answer(wait, left, err))
            return -1;
        // The first byte is there: what is left of the wait is for libmodbus to find it (never
        // zero, which it refuses).
        wait = std::max(left, std::chrono::microseconds(1000));
    }
#endif
    modbus_set_response_timeout(ctx, uint32_t(wait.count() / 1000000),
                                uint32_t(wait.count() % 1000000));
    uint32_t byte_s = 0, byte_us = 0;
    if (quick) {
        modbus_get_byte_timeout(ctx, &byte_s, &byte_us);
        // What came is in the buffer already: a millisecond finds it; the rest of a frame that
        // is still arriving follows within a character's time, even at 1200 baud.
        modbus_set_response_timeout(ctx, 0, 1000);
        modbus_set_byte_timeout(ctx, 0, 50000);
    }
    clear_errors();
    const int rc = modbus_receive_confirmation(ctx, buffer.data());
    err = errno;
    if (quick)
        modbus_set_byte_timeout(ctx, byte_s, byte_us);
    return rc;
}

std::vector<uint8_t> SerialTransport::framed(const std::vector<uint8_t> &request) const {
    return with_crc(request);
}
