#include "link/modbus_client.h"

#include "link/system_error.h"

#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#ifdef _WIN32
#include <timeapi.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

const std::vector<int> BAUDRATES = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The RAII owner of libmodbus's context. Its port is closed exactly once: libmodbus on
// Windows keeps the handle after closing, and a second CloseHandle would close whatever
// handle has since been given that number.
struct ModbusMaster {
    modbus_t *const ctx;
    bool port_open = false;

    explicit ModbusMaster(modbus_t *c) : ctx(c) {}
    ~ModbusMaster() {
        close_port();
        modbus_free(ctx);
    }
    ModbusMaster(const ModbusMaster &) = delete;
    ModbusMaster &operator=(const ModbusMaster &) = delete;

    void close_port() {
        if (!port_open)
            return;
        port_open = false;
        modbus_close(ctx);
#ifdef _WIN32
        if (fine_timer)
            timeEndPeriod(1);
        fine_timer = false;
#endif
    }
#ifdef _WIN32
    bool fine_timer = false; // this port asked for a 1 ms timer period
#endif
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);

// The failure libmodbus just reported. On Windows it leaves errno alone where a system call
// failed, so the reason comes from GetLastError; both are cleared before each call.
// (Exception responses never come this way: the link reads them from the frame itself.)
LinkError failure_of(int err, LinkFailure port_kind) {
    switch (err) {
    case ETIMEDOUT:
        return {LinkFailure::timeout, 0, {}};
    case EMBBADCRC:
        return {LinkFailure::bad_crc, 0, {}};
    case EMBBADDATA:
    case EMBMDATA:
        return {LinkFailure::bad_data, 0, {}};
    case EMBBADSLAVE:
        return {LinkFailure::wrong_slave, 0, {}};
    default:
        break;
    }
    const SystemError sys = err != 0 ? SystemError{err, errno_text(err)} : last_system_error();
    return {port_kind, sys.code, sys.text};
}

void clear_errors() {
    errno = 0;
    clear_last_system_error();
}

std::optional<LinkError> validate_framing(int slave, int baudrate, const std::string &parity,
                                          int stopbits, int bytesize, double timeout, int retries) {
    if (slave < 0 || slave > 247)
        return LinkError{LinkFailure::bad_slave, slave, std::to_string(slave)};
    if (baudrate <= 0)
        return LinkError{LinkFailure::bad_baudrate, baudrate, std::to_string(baudrate)};
    if (parity != "N" && parity != "E" && parity != "O")
        return LinkError{LinkFailure::bad_parity, 0, parity};
    if (stopbits != 1 && stopbits != 2)
        return LinkError{LinkFailure::bad_stopbits, stopbits, std::to_string(stopbits)};
    if (bytesize < 5 || bytesize > 8)
        return LinkError{LinkFailure::bad_bytesize, bytesize, std::to_string(bytesize)};
    // Below one microsecond libmodbus would silently keep its own 0.5 s.
    if (!std::isfinite(timeout) || std::llround(timeout * 1e6) < 1 || timeout > 3600)
        return LinkError{LinkFailure::bad_timeout, 0, std::to_string(timeout)};
    if (retries < 0)
        return LinkError{LinkFailure::bad_retries, retries, std::to_string(retries)};
    return std::nullopt;
}

#ifdef _WIN32
// Every serial device opens through the device namespace (COM10 and above only so, and
// virtual ports by whatever name they have); the operator still sees the short name.
std::string device_name(const std::string &port) {
    if (port.rfind("\\\\", 0) == 0)
        return port;
    return "\\\\.\\" + port;
}
#else
std::string device_name(const std::string &port) {
    return port;
}
#endif

bool in_range(long long v, long long lo, long long hi) {
    return v >= lo && v <= hi;
}

// How the silence between frames is waited: asleep (and open to close()) until GUARD before
// its end, then until SPIN before it, then by yielding. Windows' sleeps keep to its timer's
// period, 1 ms while a link is open (timeBeginPeriod), so it yields for longer there.
#ifdef _WIN32
constexpr auto GUARD = std::chrono::microseconds(2500);
constexpr auto SPIN = std::chrono::microseconds(1500);
#else
constexpr auto GUARD = std::chrono::microseconds(1000);
constexpr auto SPIN = std::chrono::microseconds(300);
#endif

// Waits until `deadline` has truly passed: one sleep may wake late (Linux) or round to the
// system timer's tick (Windows).
void wait_until(Clock::time_point deadline) {
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        if (deadline - now > SPIN)
            std::this_thread::sleep_for(deadline - now - SPIN);
        else
            std::this_thread::yield();
    }
}

uint16_t word_at(const std::vector<uint8_t> &b, size_t i) {
    return uint16_t(b[i] << 8 | b[i + 1]);
}

} // namespace

std::chrono::microseconds silent_interval(int baudrate, const std::string &parity, int stopbits,
                                          int bytesize) {
    if (baudrate <= 0)
        return std::chrono::microseconds(0);
    if (baudrate > 19200)
        return std::chrono::microseconds(1750);
    const long long bits = 1 + bytesize + (parity == "N" ? 0 : 1) + stopbits;
    // 3.5 characters, rounded up to the next microsecond.
    return std::chrono::microseconds((bits * 3500000LL + baudrate - 1) / baudrate);
}

// Holds the link's lock for one exchange. Whoever lets the lock go last closes the port if a
// close() came meanwhile, so a close never waits and is never lost.
class ModbusRTU::Exchange {
  public:
    explicit Exchange(ModbusRTU &link) : link_(link), held_(link.lock_) {}
    ~Exchange() {
        held_.unlock();
        link_.close_port();
    }
    std::unique_lock<std::mutex> &lock() { return held_; }

  private:
    ModbusRTU &link_;
    std::unique_lock<std::mutex> held_;
};

ModbusRTU::ModbusRTU(const std::string &port, int baudrate, int slave_, const std::string &parity,
                     int stopbits, int bytesize, double timeout_, int retries_)
    : slave(slave_), timeout(timeout_), retries(retries_), port_(port),
      framing_error_(
          validate_framing(slave_, baudrate, parity, stopbits, bytesize, timeout_, retries_)),
      frame_gap_(silent_interval(baudrate, parity, stopbits, bytesize)) {
    if (framing_error_)
        return;
    clear_errors();
    modbus_t *ctx =
        modbus_new_rtu(device_name(port).c_str(), baudrate, parity[0], bytesize, stopbits);
    if (!ctx) {
        framing_error_ = failure_of(errno, LinkFailure::open_failed);
        return;
    }
    client = std::make_unique<ModbusMaster>(ctx);
    const long long us = std::llround(timeout * 1e6);
    modbus_set_response_timeout(ctx, uint32_t(us / 1000000), uint32_t(us % 1000000));
    // Recovery mode can block for ever on an unplugged adapter; the retry rule is ours alone.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
}

ModbusRTU::~ModbusRTU() {
    close();
    // Whoever still held the lock has let it go (jobs own their link): close for certain.
    const std::lock_guard<std::mutex> guard(lock_);
    if (client)
        client->close_port();
    held_ = false;
}

bool ModbusRTU::connect() {
    const std::lock_guard<std::mutex> guard(lock_);
    open_failure_.reset();
    if (!client) {
        open_failure_ = framing_error_;
        return false;
    }
    if (open_)
        return true;
    clear_errors();
    if (modbus_connect(client->ctx) != 0) {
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
        open_failure_ = why;
        return false;
    }
    client->port_open = true;
#ifndef _WIN32
    // A second link on this port, in this process or another, must fail to open rather than
    // interleave its frames with ours. flock binds root too; TIOCEXCL keeps out programs that
    // take no lock. (Windows opens COM ports exclusively by itself.)
    const int fd = modbus_get_socket(client->ctx);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        client->close_port();
        open_failure_ = LinkError{LinkFailure::port_in_use, err, errno_text(err)};
        return false;
    }
    ioctl(fd, TIOCEXCL);
#endif
#ifdef _WIN32
    // The silences between frames are a few milliseconds; the default timer period is 15.6.
    client->fine_timer = timeBeginPeriod(1) == TIMERR_NOERROR;
#endif
    close_requested_ = false;
    last_frame_ = {};
    quiet_until_ = {};
    after_timeout_ = false;
    held_ = true;
    open_ = true;
    return true;
}

std::optional<LinkError> ModbusRTU::open_failure() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return open_failure_;
}

void ModbusRTU::close() {
    close_requested_ = true;
    open_ = false;
    closed_cv_.notify_all();
    close_port();
}

void ModbusRTU::close_port() {
    if (!close_requested_ || !held_)
        return;
    std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    // An exchange in progress closes the port itself when it ends.
    if (!guard.owns_lock() || !client)
        return;
#ifndef _WIN32
    if (client->port_open) {
        const int fd = modbus_get_socket(client->ctx);
        if (fd >= 0)
            ioctl(fd, TIOCNXCL);
    }
#endif
    client->close_port();
    held_ = false;
}

bool ModbusRTU::wait_for_line(std::unique_lock<std::mutex> &held, bool retry) {
    // Every wait lets the lock go, so each turn looks at the deadlines again: another
    // exchange may have moved them meanwhile.
    for (;;) {
        if (close_requested_)
            return false;
        const auto now = Clock::now();
        // After a request that went unanswered, its answer may still come: let it come and go.
        if (!retry && now < quiet_until_) {
            closed_cv_.wait_until(held, quiet_until_);
            continue;
        }
        // The silence between frames: asleep for most of it, exactly for the rest.
        const auto ready = last_frame_ + frame_gap_;
        if (now < ready - GUARD) {
            closed_cv_.wait_until(held, ready - GUARD);
            continue;
        }
        wait_until(ready);
        return !close_requested_;
    }
}

void ModbusRTU::pause_between_attempts() {
    {
        std::unique_lock<std::mutex> held(lock_);
        closed_cv_.wait_for(held, RETRY_PAUSE, [this] { return close_requested_.load(); });
    }
    // A close() that came during the pause may have found the lock taken.
    close_port();
}

ModbusRTU::Outcome ModbusRTU::transact(const std::vector<uint8_t> &request,
                                       std::vector<uint8_t> &response, LinkError &error,
                                       bool retry) {
    Exchange exchange(*this);
    // Only if the line's last unanswered request was this very one: another thread's may have
    // come between the attempts.
    if (!client || !open_ || !wait_for_line(exchange.lock(), retry && request == unanswered_)) {
        error = {LinkFailure::closed, 0, {}};
        return Outcome::failed;
    }
    modbus_t *ctx = client->ctx;
    // What may still wait in the buffer is no answer to this request.
    modbus_flush(ctx);
    modbus_set_slave(ctx, slave);
    clear_errors();
    const auto sent = Clock::now();
    if (modbus_send_raw_request(ctx, request.data(), int(request.size())) < 0) {
        error = failure_of(errno, LinkFailure::port);
        last_frame_ = Clock::now();
        return Outcome::failed;
    }
    response.assign(MODBUS_RTU_MAX_ADU_LENGTH, 0);
    clear_errors();
    const int rc = modbus_receive_confirmation(ctx, response.data());
    const int err = errno;
    last_frame_ = Clock::now();
    const auto late_until =
        sent + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout)) +
        LATE_ANSWER_MARGIN;
    if (rc < 0) {
        error = failure_of(err, LinkFailure::port);
        if (error.kind == LinkFailure::timeout) {
            quiet_until_ = late_until;
            after_timeout_ = true;
            unanswered_ = request;
        }
        modbus_flush(ctx);
        return Outcome::failed;
    }
    // What came right after a timeout may have been the late answer to the earlier request;
    // then this request's own answer is still on its way, and must not meet the next one.
    if (after_timeout_) {
        quiet_until_ = late_until;
        after_timeout_ = false;
    }
    // libmodbus filters frames for other addresses before their CRC and gives 0.
    if (rc == 0) {
        error = {LinkFailure::wrong_slave, 0, {}};
        return Outcome::failed;
    }
    response.resize(size_t(rc));
    // Address, function, and for an exception its code, then two bytes of CRC.
    if (rc >= 5 && response[1] == (request[1] | 0x80)) {
        error = {LinkFailure::exception, response[2], {}};
        return Outcome::exception;
    }
    if (response[1] != request[1]) {
        error = {LinkFailure::bad_data, 0, {}};
        modbus_flush(ctx);
        return Outcome::failed;
    }
    return Outcome::good;
}

RegistersResult ModbusRTU::read_with_retry(int function, long long address, long long count) {
    LinkError last;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (!in_range(address, 0, 65535)) {
            last = {LinkFailure::bad_address, address, {}};
        } else if (!in_range(count, 1, MODBUS_MAX_READ_REGISTERS) || address + count > 65536) {
            last = {LinkFailure::bad_count, count, {}};
        } else {
            const std::vector<uint8_t> request = {uint8_t(slave),        uint8_t(function),
                                                  uint8_t(address >> 8), uint8_t(address & 0xFF),
                                                  uint8_t(count >> 8),   uint8_t(count & 0xFF)};
            std::vector<uint8_t> response;
            const Outcome outcome =
                transact(request, response, last, last.kind == LinkFailure::timeout);
            if (outcome == Outcome::exception)
                return {std::nullopt, last};
            if (outcome == Outcome::good) {
                // Address, function, byte count, the words, CRC.
                const size_t bytes = size_t(count) * 2;
                if (response.size() == 5 + bytes && response[2] == bytes) {
                    std::vector<uint16_t> words;
                    for (size_t i = 0; i < size_t(count); ++i)
                        words.push_back(word_at(response, 3 + 2 * i));
                    return {std::move(words), std::nullopt};
                }
                last = {LinkFailure::bad_data, 0, {}};
            }
        }
        if (last.kind == LinkFailure::closed)
            break;
        pause_between_attempts();
    }
    return {std::nullopt, last};
}

namespace {
RegisterResult first_of(RegistersResult r) {
    if (r.error)
        return {std::nullopt, r.error};
    if (!r.registers || r.registers->empty())
        return {std::nullopt, LinkError{LinkFailure::no_register, 0, {}}};
    return {r.registers->front(), std::nullopt};
}
} // namespace

RegistersResult ModbusRTU::read_registers(long long address, long long count) {
    return read_with_retry(3, address, count);
}

RegistersResult ModbusRTU::read_input_registers(long long address, long long count) {
    return read_with_retry(4, address, count);
}

RegisterResult ModbusRTU::read_register(long long address) {
    return first_of(read_registers(address, 1));
}

RegisterResult ModbusRTU::read_input_register(long long address) {
    return first_of(read_input_registers(address, 1));
}

WriteResult ModbusRTU::write(int function, long long address,
                             const std::vector<long long> &values) {
    if (!in_range(address, 0, 65535))
        return {false, LinkError{LinkFailure::bad_address, address, {}}};
    const auto n = static_cast<long long>(values.size());
    if (n < 1 || n > MODBUS_MAX_WRITE_REGISTERS || address + n > 65536 || (function == 6 && n != 1))
        return {false, LinkError{LinkFailure::bad_count, n, {}}};
    for (const long long v : values)
        if (!in_range(v, 0, 65535))
            return {false, LinkError{LinkFailure::bad_value, v, {}}};

    std::vector<uint8_t> request = {uint8_t(slave), uint8_t(function), uint8_t(address >> 8),
                                    uint8_t(address & 0xFF)};
    if (function == 16) {
        request.insert(request.end(), {uint8_t(n >> 8), uint8_t(n & 0xFF), uint8_t(2 * n)});
    }
    for (const long long v : values)
        request.insert(request.end(), {uint8_t(v >> 8), uint8_t(v & 0xFF)});

    std::vector<uint8_t> response;
    LinkError error;
    const Outcome outcome = transact(request, response, error);
    if (outcome != Outcome::good)
        return {false, error};
    // Both answers echo the address, then the value (6) or the count (16), then the CRC.
    const uint16_t echo = function == 6 ? uint16_t(values.front()) : uint16_t(n);
    if (response.size() != 8 || word_at(response, 2) != address || word_at(response, 4) != echo)
        return {false, LinkError{LinkFailure::bad_data, 0, {}}};
    return {true, std::nullopt};
}

WriteResult ModbusRTU::write_register(long long address, long long value) {
    return write(6, address, {value});
}

WriteResult ModbusRTU::write_registers(long long address, const std::vector<long long> &values) {
    return write(16, address, values);
}
