#include "link/modbus_client.h"

#include "link/frame.h"
#include "link/modbus_errors.h"
#include "link/port_identity.h"
#include "link/serial_transport.h"
#include "link/tcp_transport.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);

std::optional<LinkError> validate_framing(const LinkSettings &s) {
    if (s.slave < 0 || s.slave > 247)
        return LinkError{LinkFailure::bad_slave, s.slave, std::to_string(s.slave)};
    const Reach reach = reach_of(s.port);
    if (reach != Reach::serial && !parse_endpoint(s.port))
        return LinkError{LinkFailure::bad_endpoint, 0, s.port};
    // Every device behind a gateway would take a broadcast, and none would say so.
    if (reach != Reach::serial && s.slave == 0)
        return LinkError{LinkFailure::gateway_broadcast, 0, {}};
    // A gateway's serial side runs at the rate set in the gateway.
    if (reach == Reach::serial && s.baudrate <= 0)
        return LinkError{LinkFailure::bad_baudrate, s.baudrate, std::to_string(s.baudrate)};
    if (s.parity != "N" && s.parity != "E" && s.parity != "O")
        return LinkError{LinkFailure::bad_parity, 0, s.parity};
    if (s.stopbits != 1 && s.stopbits != 2)
        return LinkError{LinkFailure::bad_stopbits, s.stopbits, std::to_string(s.stopbits)};
    if (s.bytesize < 5 || s.bytesize > 8)
        return LinkError{LinkFailure::bad_bytesize, s.bytesize, std::to_string(s.bytesize)};
    // Below one microsecond libmodbus would silently keep its own 0.5 s.
    if (!std::isfinite(s.timeout) || std::llround(s.timeout * 1e6) < 1 || s.timeout > 3600)
        return LinkError{LinkFailure::bad_timeout, 0, std::to_string(s.timeout)};
    if (s.retries < 0)
        return LinkError{LinkFailure::bad_retries, s.retries, std::to_string(s.retries)};
    return std::nullopt;
}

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

// libmodbus drops a frame whose first byte is not our device address before it checks the
// CRC. A whole frame with a good CRC came from another device; anything else is an answer
// damaged on the line, and is told as one. `frame` holds what arrived, zeros after it.
LinkFailure unaddressed_frame(const std::vector<uint8_t> &frame) {
    const size_t n = expected_length(frame, false);
    if (n == 0 || n > frame.size())
        return LinkFailure::bad_crc;
    const uint16_t crc = frame_crc(frame.data(), n - 2);
    const bool whole = frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
    return whole ? LinkFailure::wrong_slave : LinkFailure::bad_crc;
}

// What arrived of an answer, as far as it is known: libmodbus reads a frame to the length its
// header gives and tells only how it failed, into a buffer of zeros. A frame the header sizes
// is that long; anything else ends at its last byte that is not zero.
std::vector<uint8_t> arrived(const std::vector<uint8_t> &buffer, int rc, int err) {
    if (rc > 0)
        return {buffer.begin(), buffer.begin() + std::min<size_t>(size_t(rc), buffer.size())};
    size_t n = 0;
    if (rc == 0 || err == EMBBADCRC)
        n = std::min(expected_length(buffer, false), buffer.size());
    if (n == 0) {
        n = buffer.size();
        while (n > 0 && buffer[n - 1] == 0)
            --n;
    }
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The record of an exchange's answer, or of its failure: a failed receive is recorded as the
// link's failure reads.
FrameKind answer_kind(const std::vector<uint8_t> &request, const std::vector<uint8_t> &buffer,
                      int rc, int err) {
    if (rc < 0) {
        switch (failure_of(err, LinkFailure::port).kind) {
        case LinkFailure::timeout:
            return FrameKind::timeout;
        case LinkFailure::bad_crc:
            return FrameKind::bad_crc;
        case LinkFailure::bad_data:
            return FrameKind::not_a_frame;
        case LinkFailure::wrong_slave:
            return FrameKind::other_device;
        default:
            return FrameKind::port_error;
        }
    }
    if (rc == 0)
        return unaddressed_frame(buffer) == LinkFailure::wrong_slave ? FrameKind::other_device
                                                                     : FrameKind::bad_crc;
    if (is_exception_answer(request, buffer, size_t(rc)))
        return FrameKind::exception;
    const std::vector<uint8_t> answer(buffer.begin(), buffer.begin() + rc);
    return answers(request, answer) ? FrameKind::answer : FrameKind::not_a_frame;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::unique_ptr<Transport> transport_for(const LinkSettings &s, std::optional<LinkError> &refused) {
    const std::optional<Endpoint> to = parse_endpoint(s.port);
    if (!to)
        return SerialTransport::make(s, refused);
    if (to->reach == Reach::modbus_tcp)
        return ModbusTcpTransport::make(*to, s, refused);
    return std::make_unique<RtuOverTcpTransport>(*to, connect_wait(s.timeout));
}

std::string gateway_of(const std::string &port) {
    const std::optional<Endpoint> to = parse_endpoint(port);
    if (!to)
        return {};
    const std::string name = endpoint_name(*to);
    return name.substr(name.find("://") + 3);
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

ModbusRTU::ModbusRTU(LinkSettings settings)
    : settings_(std::move(settings)), line_(canonical_port(settings_.port)),
      reach_(reach_of(settings_.port)), gateway_(gateway_of(settings_.port)),
      framing_error_(validate_framing(settings_)),
      // The gateway keeps the silences of its serial side itself.
      frame_gap_(reach_ != Reach::serial
                     ? std::chrono::microseconds(0)
                     : silent_interval(settings_.baudrate, settings_.parity, settings_.stopbits,
                                       settings_.bytesize)) {
    if (framing_error_)
        return;
    transport_ = transport_for(settings_, framing_error_);
}

Ask ModbusRTU::ask() const {
    Ask a;
    a.slave = settings_.slave;
    a.timeout = std::chrono::microseconds(std::llround(settings_.timeout * 1e6));
    a.retries = settings_.retries;
    return a;
}

ModbusRTU::~ModbusRTU() {
    std::unique_lock<std::mutex> held(lock_);
    closing_ = true;
    open_ = false;
    changed_.notify_all();
    // Whoever shares the link has finished with it (jobs own their link), so this wait is only
    // for certainty.
    changed_.wait(held, [this] { return !on_line_; });
    shut_port();
}

bool ModbusRTU::connect() {
    std::unique_lock<std::mutex> held(lock_);
    open_failure_.reset();
    if (!transport_) {
        open_failure_ = framing_error_;
        return false;
    }
    if (closing_) {
        open_failure_ = LinkError{LinkFailure::closed, 0, {}};
        return false;
    }
    if (open_)
        return true;
    // The open takes the line as an exchange does, and runs without the lock: a port that
    // takes seconds to open (a Bluetooth one) must not hold up a close, nor anyone who asks
    // whether the link is open. A close meanwhile shuts the port as the open ends.
    changed_.wait(held, [this] { return !on_line_; });
    on_line_ = true;
    held_ = true;
    held.unlock();
    const std::optional<LinkError> why = transport_->open();
    held.lock();
    if (why) {
        open_failure_ = why;
        release_line();
        if (!transport_->is_open())
            held_ = false;
        return false;
    }
    if (closing_) {
        open_failure_ = LinkError{LinkFailure::closed, 0, {}};
        release_line();
        return false;
    }
    last_frame_ = {};
    // An earlier link's request on this port may still be answered late.
    quiet_until_ = settings_.port_wide_hold_off ? port_quiet_until(line_) : Clock::time_point{};
    after_timeout_ = false;
    late_may_wait_ = quiet_until_ > Clock::now();
    answered_ = false;
    open_ = true;
    release_line();
    return true;
}

std::optional<LinkError> ModbusRTU::open_failure() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return open_failure_;
}

void ModbusRTU::close() {
    const std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
    open_ = false;
    // An exchange on the wire owns the port until it ends; it closes it then. A gateway's
    // connection is shut down at once, so that exchange ends now too.
    if (!on_line_)
        shut_port();
    else if (transport_)
        transport_->interrupt();
    changed_.notify_all();
}

void ModbusRTU::shut_port() {
    if (transport_)
        transport_->close();
    held_ = false;
}

void ModbusRTU::release_line() {
    on_line_ = false;
    if (closing_)
        shut_port();
    changed_.notify_all();
}

bool ModbusRTU::wait_for_line(std::unique_lock<std::mutex> &held, bool retry) {
    const auto closed = [this] { return closing_; };
    // Each turn looks at the deadlines again: they are the line's, and a close ends any wait.
    for (;;) {
        if (closing_)
            return false;
        const auto now = Clock::now();
        // After a request that went unanswered, its answer may still come: let it come and go.
        if (!retry && now < quiet_until_) {
            changed_.wait_until(held, quiet_until_, closed);
            continue;
        }
        // The silence between frames: asleep for most of it, exactly for the rest.
        const auto ready = last_frame_ + frame_gap_;
        if (now < ready - GUARD) {
            changed_.wait_until(held, ready - GUARD, closed);
            continue;
        }
        // The last stretch is kept exactly, without the lock: a close meanwhile is seen at
        // its end, at most GUARD later.
        held.unlock();
        wait_until(ready);
        held.lock();
        return !closing_;
    }
}

void ModbusRTU::wait_until_quiet() {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [this] { return !on_line_; });
    const auto until = quiet_until_;
    held.unlock();
    std::this_thread::sleep_until(until);
}

void ModbusRTU::pause_between_attempts() {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait_for(held, RETRY_PAUSE, [this] { return closing_; });
}

void ModbusRTU::tell(FrameKind kind, std::vector<uint8_t> bytes,
                     std::optional<double> turnaround_ms) {
    FrameRecord r;
    r.time = std::chrono::system_clock::now();
    r.port = settings_.port;
    r.baud = reach_ == Reach::serial ? settings_.baudrate : 0;
    r.mbap = transport_->mbap();
    r.kind = kind;
    r.bytes = std::move(bytes);
    r.turnaround_ms = turnaround_ms;
    settings_.tap(r);
}

void ModbusRTU::drain_late_answer() {
    std::vector<uint8_t> buffer;
    int err = 0;
    const int rc = transport_->receive(buffer, err, std::chrono::microseconds(1000), true);
    std::vector<uint8_t> bytes = transport_->as_told(arrived(buffer, rc, err));
    if (!bytes.empty())
        tell(FrameKind::late_answer, std::move(bytes), std::nullopt);
}

bool ModbusRTU::take_line(const std::vector<uint8_t> &request, bool retry, bool &drain) {
    std::unique_lock<std::mutex> held(lock_);
    // One exchange on the line at a time.
    changed_.wait(held, [this] { return closing_ || !on_line_; });
    if (closing_ || !open_)
        return false;
    on_line_ = true;
    // Only if the line's last unanswered request was this very one: another thread's may have
    // come between the attempts.
    const bool retried = retry && request == unanswered_;
    if (!wait_for_line(held, retried)) {
        release_line();
        return false;
    }
    drain = settings_.tap && late_may_wait_ && !retried;
    if (drain)
        late_may_wait_ = false;
    return true;
}

ModbusRTU::Wire ModbusRTU::on_wire(const Ask &ask, const std::vector<uint8_t> &request,
                                   bool drain) {
    // The line is ours: the transport is used by this exchange alone until it lets go.
    Transport &line = *transport_;
    if (drain)
        drain_late_answer();
    // What may still wait in the buffer is no answer to this request.
    line.flush();
    Wire w;
    w.sent = Clock::now();
    w.rc = line.send(request, w.err);
    w.went_out = w.rc >= 0;
    if (w.went_out) {
        if (settings_.tap)
            tell(FrameKind::request, line.framed(request), std::nullopt);
        w.rc = line.receive(w.response, w.err, ask.timeout);
        if (w.rc < 0)
            line.flush();
    }
    w.ended = Clock::now();
    if (settings_.tap) {
        if (!w.went_out)
            tell(FrameKind::port_error, {}, std::nullopt);
        else
            tell(answer_kind(request, w.response, w.rc, w.err),
                 line.as_told(arrived(w.response, w.rc, w.err)), ms_between(w.sent, w.ended));
    }
    return w;
}

ModbusRTU::Outcome ModbusRTU::judge(const Ask &ask, const std::vector<uint8_t> &request, Wire &w,
                                    LinkError &error) {
    const auto late_until = w.sent + ask.timeout + ask.late_margin;
    last_frame_ = w.ended;
    Outcome outcome = Outcome::good;
    if (w.rc < 0) {
        error = failure_of(w.err, LinkFailure::port);
        if (reach_ != Reach::serial && connection_gone(w.err))
            error = {LinkFailure::connection_closed, w.err, {}};
        if (error.kind == LinkFailure::connection_closed ||
            error.kind == LinkFailure::other_framing)
            error.detail = gateway_;
        if (error.kind == LinkFailure::timeout) {
            quiet_until_ = late_until;
            after_timeout_ = true;
            late_may_wait_ = true;
            unanswered_ = request;
        }
        outcome = Outcome::failed;
    } else {
        // What came right after a timeout may have been the late answer to the earlier
        // request; then this request's own answer is still on its way, and must not meet the
        // next one.
        if (after_timeout_) {
            quiet_until_ = late_until;
            after_timeout_ = false;
            late_may_wait_ = true;
        }
        answered_ = true;
        if (w.rc == 0) {
            error = {unaddressed_frame(w.response), 0, {}};
            outcome = Outcome::failed;
        } else {
            w.response.resize(size_t(w.rc));
            if (is_exception_answer(request, w.response, size_t(w.rc))) {
                error = {LinkFailure::exception, w.response[2], {}};
                outcome = Outcome::exception;
            } else if (w.response[1] != request[1]) {
                error = {LinkFailure::bad_data, 0, {}};
                outcome = Outcome::failed;
            }
        }
    }
    if (settings_.port_wide_hold_off)
        note_port_quiet_until(line_, quiet_until_);
    return outcome;
}

ModbusRTU::Outcome ModbusRTU::transact(const Ask &ask, const std::vector<uint8_t> &request,
                                       std::vector<uint8_t> &response, LinkError &error,
                                       bool retry) {
    bool drain = false;
    if (!take_line(request, retry, drain)) {
        error = {LinkFailure::closed, 0, {}};
        return Outcome::failed;
    }
    Wire w = on_wire(ask, request, drain);
    const std::lock_guard<std::mutex> guard(lock_);
    const Outcome outcome = judge(ask, request, w, error);
    // Bytes that were no answer to this request may have more behind them.
    if (outcome == Outcome::failed && w.rc > 0 && error.kind == LinkFailure::bad_data)
        transport_->flush(); // still the line's owner: it has not been let go yet
    response = std::move(w.response);
    release_line();
    return outcome;
}

void ModbusRTU::check_framing(const Ask &ask, const std::vector<uint8_t> &request,
                              LinkError &error) {
    bool drain = false;
    if (!take_line(request, true, drain))
        return;
    const std::optional<Reach> speaks = transport_->other_framing(request, ask.timeout);
    const std::lock_guard<std::mutex> guard(lock_);
    if (speaks)
        error = {LinkFailure::other_framing, static_cast<long long>(*speaks), gateway_};
    release_line();
}

RegistersResult ModbusRTU::read_with_retry(const Ask &ask, Function function, long long address,
                                           long long count) {
    if (!in_range(address, 0, 65535))
        return RegistersResult::failure({LinkFailure::bad_address, address, {}});
    if (!in_range(count, 1, MODBUS_MAX_READ_REGISTERS) || address + count > 65536)
        return RegistersResult::failure({LinkFailure::bad_count, count, {}});
    if (!in_range(ask.slave, 0, 247))
        return RegistersResult::failure(
            {LinkFailure::bad_slave, ask.slave, std::to_string(ask.slave)});
    if (ask.slave == 0 && reach_ != Reach::serial)
        return RegistersResult::failure({LinkFailure::gateway_broadcast, 0, {}});
    const std::vector<uint8_t> request = {uint8_t(ask.slave),    uint8_t(function),
                                          uint8_t(address >> 8), uint8_t(address & 0xFF),
                                          uint8_t(count >> 8),   uint8_t(count & 0xFF)};
    LinkError last;
    for (int attempt = 0; attempt <= ask.retries; ++attempt) {
        if (attempt > 0)
            pause_between_attempts();
        std::vector<uint8_t> response;
        const Outcome outcome = transact(ask, request, response, last,
                                         attempt > 0 && last.kind == LinkFailure::timeout);
        if (outcome == Outcome::exception)
            return RegistersResult::failure(last);
        if (outcome == Outcome::good) {
            // Address, function, byte count, the words, CRC.
            const size_t bytes = size_t(count) * 2;
            if (response.size() == 5 + bytes && response[2] == bytes) {
                std::vector<uint16_t> words;
                for (size_t i = 0; i < size_t(count); ++i)
                    words.push_back(word_at(response, 3 + 2 * i));
                return RegistersResult::success(std::move(words));
            }
            last = {LinkFailure::bad_data, 0, {}};
        }
        if (last.kind == LinkFailure::closed)
            break;
    }
    if (last.kind == LinkFailure::timeout && reach_ != Reach::serial && ask.framing_check) {
        bool silent_since_open = false;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            silent_since_open = !answered_;
        }
        if (silent_since_open)
            check_framing(ask, request, last);
    }
    return RegistersResult::failure(last);
}

namespace {
RegisterResult first_of(RegistersResult r) {
    if (r.error)
        return RegisterResult::failure(*r.error);
    if (r.value->empty())
        return RegisterResult::failure({LinkFailure::no_register, 0, {}});
    return RegisterResult::success(r.value->front());
}
} // namespace

RegistersResult ModbusRTU::read_registers(long long address, long long count) {
    return read_with_retry(ask(), Function::read_holding, address, count);
}

RegistersResult ModbusRTU::read_registers(const Ask &ask, long long address, long long count) {
    return read_with_retry(ask, Function::read_holding, address, count);
}

RegistersResult ModbusRTU::read_input_registers(long long address, long long count) {
    return read_with_retry(ask(), Function::read_input, address, count);
}

RegistersResult ModbusRTU::read_input_registers(const Ask &ask, long long address,
                                                long long count) {
    return read_with_retry(ask, Function::read_input, address, count);
}

RegisterResult ModbusRTU::read_register(long long address) {
    return first_of(read_registers(address, 1));
}

RegisterResult ModbusRTU::read_input_register(long long address) {
    return first_of(read_input_registers(address, 1));
}

WriteResult ModbusRTU::write(Function function, long long address,
                             const std::vector<long long> &values) {
    if (!in_range(address, 0, 65535))
        return WriteResult::failure({LinkFailure::bad_address, address, {}});
    const auto n = static_cast<long long>(values.size());
    if (n < 1 || n > MODBUS_MAX_WRITE_REGISTERS || address + n > 65536 ||
        (function == Function::write_single && n != 1))
        return WriteResult::failure({LinkFailure::bad_count, n, {}});
    for (const long long v : values)
        if (!in_range(v, 0, 65535))
            return WriteResult::failure({LinkFailure::bad_value, v, {}});

    std::vector<uint8_t> request = {uint8_t(settings_.slave), uint8_t(function),
                                    uint8_t(address >> 8), uint8_t(address & 0xFF)};
    if (function == Function::write_multiple)
        request.insert(request.end(), {uint8_t(n >> 8), uint8_t(n & 0xFF), uint8_t(2 * n)});
    for (const long long v : values)
        request.insert(request.end(), {uint8_t(v >> 8), uint8_t(v & 0xFF)});

    std::vector<uint8_t> response;
    LinkError error;
    if (transact(ask(), request, response, error) != Outcome::good)
        return WriteResult::failure(error);
    // Both answers echo the address, then the value (6) or the count (16), then the CRC.
    const uint16_t echo =
        function == Function::write_single ? uint16_t(values.front()) : uint16_t(n);
    if (response.size() != 8 || word_at(response, 2) != address || word_at(response, 4) != echo)
        return WriteResult::failure({LinkFailure::bad_data, 0, {}});
    return done<LinkError>();
}

WriteResult ModbusRTU::write_register(long long address, long long value) {
    return write(Function::write_single, address, {value});
}

WriteResult ModbusRTU::write_registers(long long address, const std::vector<long long> &values) {
    return write(Function::write_multiple, address, values);
}
