#include "link/tcp_transport.h"

#include "link/frame.h"
#include "link/modbus_client.h"
#include "link/modbus_errors.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// After the first byte of an answer, the rest of it comes within this (libmodbus's own byte
// timeout); a gateway that stops half-way is a timeout, not a wait for ever.
constexpr microseconds BYTE_WAIT{500000};
// A quick look for a late answer: what came is there already, the rest follows at once.
constexpr microseconds QUICK_FIRST{1000};
constexpr microseconds QUICK_BYTE{50000};
// How long bytes that are no whole RTU frame are followed before they are judged: long enough
// for the rest of a Modbus TCP answer in the same burst.
constexpr microseconds SETTLE{20000};

void set_timeout(modbus_t *ctx, microseconds first, microseconds byte) {
    modbus_set_response_timeout(ctx, uint32_t(first.count() / 1000000),
                                uint32_t(first.count() % 1000000));
    modbus_set_byte_timeout(ctx, uint32_t(byte.count() / 1000000),
                            uint32_t(byte.count() % 1000000));
}

std::vector<uint8_t> mbap_frame(uint16_t transaction, const std::vector<uint8_t> &request) {
    std::vector<uint8_t> adu = {uint8_t(transaction >> 8),    uint8_t(transaction & 0xFF),   0, 0,
                                uint8_t(request.size() >> 8), uint8_t(request.size() & 0xFF)};
    adu.insert(adu.end(), request.begin(), request.end());
    return adu;
}

} // namespace

std::chrono::milliseconds connect_wait(double timeout_s) {
    const auto asked = std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
    return std::max(asked, std::chrono::milliseconds(1000));
}

// ---------------------------------------------------------------------------------------------
// Modbus TCP

struct ModbusTcpTransport::Context {
    modbus_t *const ctx;
    explicit Context(modbus_t *c) : ctx(c) {}
    ~Context() { modbus_free(ctx); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
};

std::unique_ptr<Transport> ModbusTcpTransport::make(const Endpoint &to, const LinkSettings &s,
                                                    std::optional<LinkError> &refused) {
    clear_errors();
    // The connection is ours (each of its failures told for what it is); libmodbus is given
    // the socket and reads the answers on it.
    modbus_t *ctx = modbus_new_tcp_pi(to.host.c_str(), std::to_string(to.port).c_str());
    if (!ctx) {
        refused = failure_of(errno, LinkFailure::open_failed);
        return nullptr;
    }
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    return std::unique_ptr<Transport>(
        new ModbusTcpTransport(std::make_unique<Context>(ctx), to, connect_wait(s.timeout)));
}

ModbusTcpTransport::ModbusTcpTransport(std::unique_ptr<Context> context, Endpoint to,
                                       std::chrono::milliseconds wait)
    : context_(std::move(context)), to_(std::move(to)), connect_wait_(wait) {}

ModbusTcpTransport::~ModbusTcpTransport() {
    close();
}

std::optional<LinkError> ModbusTcpTransport::open() {
    Result<TcpSocket, LinkError> s = TcpSocket::connect(to_, connect_wait_);
    if (s.error)
        return s.error;
    const TcpSocket::Handle h = s.value->release();
    modbus_set_socket(context_->ctx, int(h));
    wake_ = static_cast<long long>(h);
    open_ = true;
    return std::nullopt;
}

void ModbusTcpTransport::close() {
    if (!open_)
        return;
    open_ = false;
    wake_ = -1;
    modbus_close(context_->ctx);
}

void ModbusTcpTransport::interrupt() {
    const long long h = wake_;
    if (h >= 0)
        shut_down(TcpSocket::Handle(h));
}

void ModbusTcpTransport::flush() {
    modbus_flush(context_->ctx);
}

int ModbusTcpTransport::send(const std::vector<uint8_t> &request, int &err) {
    // Each request its own number, so that an answer to an earlier one is known for what it is.
    ++transaction_;
    sent_ = mbap_frame(transaction_, request);
    answer_.clear();
    const int fd = modbus_get_socket(context_->ctx);
    if (fd < 0) {
        err = ECONNRESET;
        return -1;
    }
    err = send_all_on(TcpSocket::Handle(fd), sent_.data(), sent_.size());
    return err == 0 ? int(sent_.size()) : -1;
}

int ModbusTcpTransport::receive(std::vector<uint8_t> &buffer, int &err, microseconds wait,
                                bool quick) {
    modbus_t *ctx = context_->ctx;
    const auto deadline = Clock::now() + wait;
    answer_.clear();
    std::vector<uint8_t> raw;
    for (;;) {
        raw.assign(MODBUS_TCP_MAX_ADU_LENGTH, 0);
        const auto left = std::max(
            microseconds(1), std::chrono::duration_cast<microseconds>(deadline - Clock::now()));
        set_timeout(ctx, quick ? QUICK_FIRST : left, quick ? QUICK_BYTE : BYTE_WAIT);
        clear_errors();
        const int rc = modbus_receive_confirmation(ctx, raw.data());
        err = errno;
        if (rc < 0) {
#ifdef _WIN32
            if (err == 0)
                err = last_socket_error();
#endif
            if (err == EPIPE || err == ECONNABORTED)
                err = ECONNRESET;
            // An RTU frame where a Modbus TCP answer was awaited: a serial device server.
            if (rtu_answer_in(raw) > 0)
                err = LINK_SPEAKS_RTU_OVER_TCP;
            buffer = raw;
            return -1;
        }
        raw.resize(size_t(rc));
        if (mbap_frame_in(raw) != raw.size()) {
            err = rtu_answer_in(raw) > 0 ? LINK_SPEAKS_RTU_OVER_TCP : EMBBADDATA;
            buffer = raw;
            return -1;
        }
        // A late answer to an earlier request: not this one's, and its own answer may follow.
        if (!quick && word_at(raw, 0) != transaction_ && Clock::now() < deadline)
            continue;
        answer_ = raw;
        // The frame the link judges: the unit ID and the PDU, with the CRC an RTU frame of
        // them would carry.
        buffer = with_crc(std::vector<uint8_t>(raw.begin() + 6, raw.end()));
        if (word_at(raw, 0) != transaction_) {
            err = EMBBADDATA;
            return -1;
        }
        if (sent_.size() > 6 && raw[6] != sent_[6])
            return 0; // another unit's answer
        return int(buffer.size());
    }
}

std::vector<uint8_t> ModbusTcpTransport::framed(const std::vector<uint8_t> &) const {
    return sent_;
}

std::vector<uint8_t> ModbusTcpTransport::as_told(std::vector<uint8_t> arrived) const {
    return answer_.empty() ? arrived : answer_;
}

std::optional<Reach> ModbusTcpTransport::other_framing(const std::vector<uint8_t> &request,
                                                       microseconds wait) {
    Endpoint other = to_;
    other.reach = Reach::rtu_over_tcp;
    RtuOverTcpTransport probe(other, connect_wait_);
    if (probe.open())
        return std::nullopt;
    int err = 0;
    if (probe.send(request, err) < 0)
        return std::nullopt;
    std::vector<uint8_t> answer;
    const int rc = probe.receive(answer, err, wait, false);
    if (rc > 0 || (rc < 0 && err == EMBBADCRC))
        return Reach::rtu_over_tcp;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// RTU over TCP

RtuOverTcpTransport::RtuOverTcpTransport(Endpoint to, std::chrono::milliseconds wait)
    : to_(std::move(to)), connect_wait_(wait) {}

std::optional<LinkError> RtuOverTcpTransport::open() {
    Result<TcpSocket, LinkError> s = TcpSocket::connect(to_, connect_wait_);
    if (s.error)
        return s.error;
    socket_ = std::move(*s.value);
    wake_ = static_cast<long long>(socket_.handle());
    return std::nullopt;
}

void RtuOverTcpTransport::close() {
    wake_ = -1;
    socket_.close();
}

void RtuOverTcpTransport::interrupt() {
    const long long h = wake_;
    if (h >= 0)
        shut_down(TcpSocket::Handle(h));
}

void RtuOverTcpTransport::flush() {
    socket_.drain();
}

int RtuOverTcpTransport::send(const std::vector<uint8_t> &request, int &err) {
    if (!socket_.is_open()) {
        err = ECONNRESET;
        return -1;
    }
    slave_ = request.empty() ? 0 : request[0];
    const std::vector<uint8_t> frame = with_crc(request);
    err = socket_.send_all(frame.data(), frame.size());
    return err == 0 ? int(frame.size()) : -1;
}

int RtuOverTcpTransport::receive(std::vector<uint8_t> &buffer, int &err, microseconds wait,
                                 bool quick) {
    buffer.assign(MODBUS_RTU_MAX_ADU_LENGTH, 0);
    std::vector<uint8_t> got;
    err = 0;
    if (!socket_.is_open()) {
        err = ECONNRESET;
        return -1;
    }
    microseconds next = quick ? QUICK_FIRST : wait;
    // Bytes that make no RTU frame are followed a little longer, then judged.
    bool settling = false;
    for (;;) {
        uint8_t chunk[MODBUS_RTU_MAX_ADU_LENGTH];
        const size_t room = buffer.size() - got.size();
        const int n = room == 0 ? 0 : socket_.read_some(chunk, room, next, err);
        if (n < 0) {
            std::copy(got.begin(), got.end(), buffer.begin());
            return -1;
        }
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
            const size_t whole = rtu_answer_in(got);
            if (whole > 0) {
                std::copy(got.begin(), got.begin() + std::ptrdiff_t(whole), buffer.begin());
                // A whole frame with a good CRC from another device address: libmodbus's 0.
                return got[0] == slave_ ? int(whole) : 0;
            }
            const size_t expected = expected_length(got, false);
            settling = expected == 0 || got.size() >= expected;
            next = quick ? QUICK_BYTE : settling ? SETTLE : BYTE_WAIT;
            if (room > size_t(n))
                continue;
        }
        // Nothing more came in time (or the buffer is full): judge what did.
        std::copy(got.begin(), got.end(), buffer.begin());
        if (got.empty()) {
            err = ETIMEDOUT;
            return -1;
        }
        if (mbap_frame_in(got) > 0)
            err = LINK_SPEAKS_MODBUS_TCP;
        else if (settling && expected_length(got, false) > 0)
            err = EMBBADCRC;
        else if (settling)
            err = EMBBADDATA;
        else
            err = ETIMEDOUT; // half an answer, then silence
        return -1;
    }
}

std::vector<uint8_t> RtuOverTcpTransport::framed(const std::vector<uint8_t> &request) const {
    return with_crc(request);
}

std::optional<Reach> RtuOverTcpTransport::other_framing(const std::vector<uint8_t> &request,
                                                        microseconds wait) {
    Endpoint other = to_;
    other.reach = Reach::modbus_tcp;
    LinkSettings s;
    s.timeout = double(connect_wait_.count()) / 1000.0;
    std::optional<LinkError> refused;
    const std::unique_ptr<Transport> probe = ModbusTcpTransport::make(other, s, refused);
    if (!probe || probe->open())
        return std::nullopt;
    int err = 0;
    if (probe->send(request, err) < 0)
        return std::nullopt;
    std::vector<uint8_t> answer;
    const int rc = probe->receive(answer, err, wait, false);
    if (rc > 0)
        return Reach::modbus_tcp;
    return std::nullopt;
}
