/*
 * Builds a link from the configuration's framing and timeout, opens it, and runs blocking
 * exchanges on it until the session is closed. Exchanges look at `closed_` before touching the
 * link, and nothing sets that flag back, so a closed session cannot be used again. Saves are
 * counted under `lock_`: a close that meets a running save is deferred, and the last save to end
 * closes the link.
 */
#include "device/session.h"

#include "device/connection.h"
#include "link/endpoint.h"
#include "link/modbus_client.h"

#include <algorithm>

namespace {
const LinkError CLOSED{LinkFailure::closed, 0, {}};
} // namespace

Result<std::shared_ptr<Session>, Failure> Session::make(const TransmitterMap &config,
                                                        const Target &target, FrameTap tap,
                                                        AdapterSources adapters) {
    using Outcome = Result<std::shared_ptr<Session>, Failure>;
    // Both values are checked before either is dereferenced; if both are bad, the framing's error
    // is the one reported.
    const auto &framing = config.framing();
    const auto &timeout = config.timeout();
    for (const auto *error : {&framing.error, &timeout.error})
        if (*error)
            return Outcome::failure(Refusal{Refused::config, {}, **error});
    LinkSettings settings = link_settings(*framing.value, target);
    settings.timeout = *timeout.value;
    settings.tap = std::move(tap);
    auto link = std::make_unique<ModbusRTU>(std::move(settings));
    // The link judges the settings as it is constructed, so a framing it cannot use is refused
    // here, before any open.
    if (link->framing_error())
        return Outcome::failure(*link->framing_error());
    // make_shared needs a public constructor; the private `Made` tag marks it as meant for make()
    // alone.
    return Outcome::success(
        std::make_shared<Session>(Made{}, std::move(link), target, std::move(adapters)));
}

Session::Session(Made, std::unique_ptr<ModbusRTU> link, Target target, AdapterSources adapters)
    : link_(std::move(link)), target_(std::move(target)), adapters_(std::move(adapters)) {}

// Defined here because the header only declares ModbusRTU, and unique_ptr needs the complete type
// to delete it.
Session::~Session() = default;

Done<LinkError> Session::open() {
    if (link_->connect()) {
        // A file or two in sysfs, a registry key on Windows: here, off the GUI thread. A
        // gateway is no USB adapter of this machine: its name is never looked up as one.
        auto adapter =
            is_network(target_.port) ? std::nullopt : adapter_latency(target_.port, adapters_);
        // Taken after the lookup, so a slow one does not hold up close(), saving() or adapter().
        const std::lock_guard<std::mutex> guard(lock_);
        adapter_ = std::move(adapter);
        return done<LinkError>();
    }
    return Done<LinkError>::failure(
        link_->open_failure().value_or(LinkError{LinkFailure::open_failed, 0, {}}));
}

void Session::close() {
    // begin_save() tests `closed_` under this same lock, so a save is either counted before the
    // close, which then waits for it, or refused.
    const std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    if (saves_ > 0)
        close_after_save_ = true;
    else
        link_->close();
}

bool Session::is_open() const {
    // During a deferred close the link is still open, yet the session already reports itself
    // closed.
    return !closed_ && link_->is_open();
}

std::optional<AdapterLatency> Session::adapter() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return adapter_;
}

bool Session::holds_port() const {
    return link_->holds_port();
}

std::chrono::milliseconds Session::release_bound() const {
    // Three writes, then the three reads of the read-back, each of which may be tried again.
    const LinkSettings &s = link_->settings();
    // Both caps keep the product small enough for the cast: at most 36 exchanges of 3600 s. With a
    // timeout of 1 s and 2 retries it is 3 + 3 * 3 = 12 exchanges, so 12000 ms plus the margin.
    const double timeout = std::min(s.timeout, 3600.0);
    const int exchanges = 3 + 3 * (1 + std::max(0, std::min(s.retries, 10)));
    return std::chrono::milliseconds(static_cast<long long>(exchanges * timeout * 1000)) +
           LATE_ANSWER_MARGIN;
}

void Session::settle() {
    link_->wait_until_quiet();
}

// A session closed while a save ends keeps its link open for that save alone.
WordsRead Session::read(const ReadPlan &plan) {
    if (closed_)
        return WordsRead::failure(CLOSED);
    return read_words(*link_, plan);
}

bool Session::begin_save() {
    const std::lock_guard<std::mutex> guard(lock_);
    if (closed_)
        return false;
    ++saves_;
    return true;
}

void Session::end_save() {
    const std::lock_guard<std::mutex> guard(lock_);
    // With two saves under way, the first to end leaves the count at 1 and the link open; the
    // second brings it to 0 and carries out the deferred close.
    if (--saves_ == 0 && close_after_save_)
        link_->close();
}

bool Session::saving() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return saves_ > 0;
}

Done<LinkError> Session::save(const SavePlan &plan) {
    if (!begin_save())
        return Done<LinkError>::failure(CLOSED);
    const auto failure = write_settings(*link_, plan);
    end_save();
    return failure ? Done<LinkError>::failure(*failure) : done<LinkError>();
}

SaveOutcome Session::save_verified(const SavePlan &plan) {
    SaveOutcome out;
    if (!begin_save()) {
        out.write_error = CLOSED;
        return out;
    }
    out.write_error = write_settings(*link_, plan);
    // Read back while the save is still counted, so a close arriving now stays deferred until
    // end_save(). After a failed write there is no read-back and `check` keeps its initial value.
    if (!out.write_error)
        out.check = verify_settings(*link_, plan);
    end_save();
    return out;
}

Verification Session::verify(const SavePlan &plan) {
    if (closed_)
        return {CLOSED, {}, std::nullopt};
    return verify_settings(*link_, plan);
}

Result<uint16_t, LinkError> Session::check(int address) {
    if (closed_)
        return Result<uint16_t, LinkError>::failure(CLOSED);
    return link_->read_register(address);
}

Result<uint16_t, LinkError> Session::temperature(int address) {
    if (closed_)
        return Result<uint16_t, LinkError>::failure(CLOSED);
    return link_->read_input_register(address);
}

Ask Session::ask() const {
    return link_->ask();
}

std::chrono::microseconds Session::wire_time(int bytes, int baud) const {
    const LinkSettings &s = link_->settings();
    if (baud <= 0)
        return std::chrono::microseconds(0);
    // A start bit, the data bits, the parity bit if any, the stop bits; rounded up.
    const long long bits = 1LL + s.bytesize + (s.parity == "N" ? 0 : 1) + s.stopbits;
    // Adding baud - 1 rounds the division up. For 8 bytes of 10 bits at 9600 baud, 80 bits take
    // 8333.3 µs, returned as 8334.
    return std::chrono::microseconds((bytes * bits * 1000000LL + baud - 1) / baud);
}

Result<uint16_t, LinkError> Session::probe(const Ask &ask, int address) {
    using Outcome = Result<uint16_t, LinkError>;
    if (closed_)
        return Outcome::failure(CLOSED);
    const RegistersResult r = link_->read_registers(ask, address, 1);
    if (r.error)
        return Outcome::failure(*r.error);
    return Outcome::success(r.value->front());
}

WordsRead Session::read_at(int slave, const ReadPlan &plan) {
    if (closed_)
        return WordsRead::failure(CLOSED);
    // A copy of the link's terms: only the device address differs, and the link's own stay as they
    // are.
    Ask a = link_->ask();
    a.slave = slave;
    return read_words(*link_, a, plan);
}
