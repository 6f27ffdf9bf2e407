#include "link/modbus_client.h"

#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

const std::vector<int> BAUDRATES = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The RAII owner of libmodbus's context: closes, then frees.
struct ModbusMaster {
    modbus_t *ctx;

    explicit ModbusMaster(modbus_t *c) : ctx(c) {}
    ~ModbusMaster() {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    ModbusMaster(const ModbusMaster &) = delete;
    ModbusMaster &operator=(const ModbusMaster &) = delete;
};

namespace {

constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);

const char *exception_meaning(int code) {
    switch (code) {
    case MODBUS_EXCEPTION_ILLEGAL_FUNCTION:
        return "illegal function";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS:
        return "illegal data address";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE:
        return "illegal data value";
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE:
        return "server device failure";
    case MODBUS_EXCEPTION_ACKNOWLEDGE:
        return "acknowledge";
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY:
        return "server device busy";
    case MODBUS_EXCEPTION_NEGATIVE_ACKNOWLEDGE:
        return "negative acknowledge";
    case MODBUS_EXCEPTION_MEMORY_PARITY:
        return "memory parity error";
    case MODBUS_EXCEPTION_GATEWAY_PATH:
        return "gateway path unavailable";
    case MODBUS_EXCEPTION_GATEWAY_TARGET:
        return "gateway target device failed to respond";
    default:
        return "unknown exception";
    }
}

bool is_exception(int err) {
    return err > MODBUS_ENOBASE && err < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
}

// strerror is not thread-safe; each platform's reentrant form, picked by overload because
// glibc's strerror_r returns a pointer where POSIX's returns an int.
[[maybe_unused]] const char *pick_text(int, const char *buf) {
    return buf;
}
[[maybe_unused]] const char *pick_text(const char *text, const char *) {
    return text;
}

std::string system_text(int err) {
    char buf[256] = {0};
#ifdef _WIN32
    strerror_s(buf, sizeof buf, err);
    return buf;
#else
    return pick_text(strerror_r(err, buf, sizeof buf), buf);
#endif
}

// Texts of this link's own making: libmodbus's would fall back to strerror.
std::string failure_text(int err) {
    if (is_exception(err)) {
        const int code = err - MODBUS_ENOBASE;
        return "Modbus: exception " + std::to_string(code) + " (" + exception_meaning(code) + ")";
    }
    switch (err) {
    case ETIMEDOUT:
        return "no response from the device (timeout)";
    case EMBBADCRC:
        return "invalid CRC in the response";
    case EMBBADDATA:
        return "invalid data in the response";
    case EMBBADEXC:
    case EMBUNKEXC:
        return "invalid exception code in the response";
    case EMBMDATA:
        return "too many data in the request";
    case EMBBADSLAVE:
        return "response from another device address";
    case 0:
        return "port error";
    default:
        return "port error: " + system_text(err);
    }
}

std::string validate_framing(int slave, int baudrate, const std::string &parity, int stopbits,
                             int bytesize, double timeout, int retries) {
    if (slave < 0 || slave > 247)
        return "slave: " + std::to_string(slave) + " is not a device address (0 to 247)";
    if (baudrate <= 0)
        return "baudrate: " + std::to_string(baudrate) + " is not a baud rate";
    if (parity != "N" && parity != "E" && parity != "O")
        return "parity: \"" + parity + "\" is not N, E or O";
    if (stopbits != 1 && stopbits != 2)
        return "stopbits: " + std::to_string(stopbits) + " is not 1 or 2";
    if (bytesize < 5 || bytesize > 8)
        return "bytesize: " + std::to_string(bytesize) + " is not 5 to 8";
    if (!(timeout > 0) || !std::isfinite(timeout) || timeout > 3600)
        return "timeout: not a positive number of seconds";
    if (retries < 0)
        return "retries: must be 0 or more";
    return {};
}

#ifdef _WIN32
// COM10 and above only open through the device namespace.
std::string device_name(const std::string &port) {
    if (port.size() > 4 && (port.rfind("COM", 0) == 0 || port.rfind("com", 0) == 0))
        return "\\\\.\\" + port;
    return port;
}
#else
std::string device_name(const std::string &port) {
    return port;
}
#endif

bool in_range(long long v, long long lo, long long hi) {
    return v >= lo && v <= hi;
}

// The silence that must part two frames on the line: 3.5 characters of 11 bits, and a fixed
// 1.75 ms above 19200 baud.
std::chrono::microseconds silent_interval(int baudrate) {
    if (baudrate <= 0)
        return std::chrono::microseconds(0);
    if (baudrate > 19200)
        return std::chrono::microseconds(1750);
    return std::chrono::microseconds(38500000LL / baudrate + 1);
}

} // namespace

ModbusRTU::ModbusRTU(const std::string &port, int baudrate, int slave_, const std::string &parity,
                     int stopbits, int bytesize, double timeout_, int retries_)
    : slave(slave_), timeout(timeout_), retries(retries_), port_(port),
      frame_gap_(silent_interval(baudrate)) {
    framing_error_ =
        validate_framing(slave, baudrate, parity, stopbits, bytesize, timeout, retries);
    if (!framing_error_.empty())
        return;
    modbus_t *ctx =
        modbus_new_rtu(device_name(port).c_str(), baudrate, parity[0], bytesize, stopbits);
    if (!ctx) {
        framing_error_ = "port " + port + ": " + failure_text(errno);
        return;
    }
    client = new ModbusMaster(ctx);
    const double whole = std::floor(timeout);
    modbus_set_response_timeout(ctx, uint32_t(whole), uint32_t((timeout - whole) * 1e6));
    // Recovery mode can block for ever on an unplugged adapter; the retry rule is ours alone.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
}

ModbusRTU::~ModbusRTU() {
    close();
    delete client;
}

bool ModbusRTU::connect() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!client)
        return false;
    if (open_)
        return true;
    if (modbus_connect(client->ctx) != 0)
        return false;
#ifndef _WIN32
    // A second link on this port, in this process or another, must fail to open rather than
    // interleave its frames with ours. flock binds root too; TIOCEXCL keeps out programs that
    // take no lock. (Windows opens COM ports exclusively by itself.)
    const int fd = modbus_get_socket(client->ctx);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        modbus_close(client->ctx);
        return false;
    }
    ioctl(fd, TIOCEXCL);
#endif
    open_ = true;
    return true;
}

void ModbusRTU::close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (client && open_) {
#ifndef _WIN32
        const int fd = modbus_get_socket(client->ctx);
        if (fd >= 0)
            ioctl(fd, TIOCNXCL);
#endif
        modbus_close(client->ctx);
    }
    open_ = false;
}

ModbusRTU::Attempt ModbusRTU::attempt_read(int function, int address, int count,
                                           std::vector<uint16_t> &out, std::string &error,
                                           bool &timed_out) {
    // `timed_out` tells whether the attempt before this one timed out, and then this one's.
    const bool after_timeout = timed_out;
    timed_out = false;
    std::lock_guard<std::mutex> guard(lock_);
    if (!client || !open_) {
        error = "the link is closed";
        return Attempt::failed;
    }
    modbus_t *ctx = client->ctx;
    keep_frame_gap();
    // A late answer to an earlier request may still be waiting: it must not pass for this one.
    modbus_flush(ctx);
    modbus_set_slave(ctx, slave);
    out.assign(size_t(count), 0);
    const int rc = function == 3 ? modbus_read_registers(ctx, address, count, out.data())
                                 : modbus_read_input_registers(ctx, address, count, out.data());
    const int err = errno;
    last_frame_ = std::chrono::steady_clock::now();
    if (rc == count) {
        // What came may have been the late answer to the attempt that timed out (the same
        // request); this attempt's own answer then follows about as late, and must not pass for
        // the answer to the next request. Let it arrive and drop it.
        if (after_timeout) {
            std::this_thread::sleep_for(std::chrono::duration<double>(timeout) + 2 * RETRY_PAUSE);
            modbus_flush(ctx);
        }
        return Attempt::good;
    }
    modbus_flush(ctx);
    error = rc < 0 ? failure_text(err) : "invalid data in the response";
    timed_out = rc < 0 && err == ETIMEDOUT;
    return rc < 0 && is_exception(err) ? Attempt::exception : Attempt::failed;
}

void ModbusRTU::keep_frame_gap() {
    const auto ready = last_frame_ + frame_gap_;
    if (std::chrono::steady_clock::now() < ready)
        std::this_thread::sleep_until(ready);
}

RegistersResult ModbusRTU::read_with_retry(int function, long long address, long long count) {
    std::string last;
    bool timed_out = false;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        std::vector<uint16_t> words;
        Attempt outcome = Attempt::failed;
        if (!in_range(address, 0, 65535))
            last = "register address " + std::to_string(address) + " is out of range";
        else if (!in_range(count, 1, MODBUS_MAX_READ_REGISTERS) || address + count > 65536)
            last = "register count " + std::to_string(count) + " is out of range";
        else
            outcome = attempt_read(function, int(address), int(count), words, last, timed_out);
        if (outcome == Attempt::good)
            return {std::move(words), std::nullopt};
        if (outcome == Attempt::exception)
            return {std::nullopt, last};
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
    return {std::nullopt, last};
}

namespace {
RegisterResult first_of(RegistersResult r) {
    if (r.error)
        return {std::nullopt, r.error};
    if (!r.registers || r.registers->empty())
        return {std::nullopt, std::string("the response carried no register")};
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
        return {false, "register address " + std::to_string(address) + " is out of range"};
    if (values.empty() || values.size() > MODBUS_MAX_WRITE_REGISTERS ||
        address + static_cast<long long>(values.size()) > 65536)
        return {false, std::string("register count is out of range")};
    std::vector<uint16_t> words;
    for (const long long v : values) {
        if (!in_range(v, 0, 65535))
            return {false, "register value " + std::to_string(v) + " is out of range (0 to 65535)"};
        words.push_back(uint16_t(v));
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (!client || !open_)
        return {false, std::string("the link is closed")};
    modbus_t *ctx = client->ctx;
    keep_frame_gap();
    modbus_flush(ctx);
    modbus_set_slave(ctx, slave);
    const int rc = function == 6
                       ? modbus_write_register(ctx, int(address), words.front())
                       : modbus_write_registers(ctx, int(address), int(words.size()), words.data());
    const int err = errno;
    last_frame_ = std::chrono::steady_clock::now();
    if (rc >= 0)
        return {true, std::nullopt};
    modbus_flush(ctx);
    return {false, failure_text(err)};
}

WriteResult ModbusRTU::write_register(long long address, long long value) {
    return write(6, address, {value});
}

WriteResult ModbusRTU::write_registers(long long address, const std::vector<long long> &values) {
    return write(16, address, values);
}
