/*
 * Carries reads, saves and checks for one transmitter over a link it alone owns, and settles how
 * closing meets a save in progress. make builds the link from the configuration without opening
 * it, open connects it, and the transfers then pass through to it. Once close has been called, a
 * new transfer returns CLOSED instead of reaching the link.
 */
#include "device/session.h"

#include "device/connection.h"
#include "link/modbus_client.h"

#include <algorithm>

namespace {
const LinkError CLOSED{LinkFailure::closed, 0, {}};
} // namespace

Result<std::shared_ptr<Session>, Failure> Session::make(const Json &config, const Target &target,
                                                        FrameTap tap) {
    using Outcome = Result<std::shared_ptr<Session>, Failure>;
    const auto framing = framing_of(config);
    const auto timeout = number_or(config, "timeout", 0.5);
    // Framing comes first, so its message is returned when both are bad; past this loop both
    // values can be dereferenced.
    for (const auto *error : {&framing.error, &timeout.error})
        if (*error)
            return Outcome::failure(Refusal{Refused::config, {}, **error});
    LinkSettings settings = link_settings(*framing.value, target.port, target.baud, target.slave);
    settings.timeout = *timeout.value;
    settings.tap = std::move(tap);
    auto link = std::make_unique<ModbusRTU>(std::move(settings));
    if (link->framing_error())
        return Outcome::failure(*link->framing_error());
    return Outcome::success(std::make_shared<Session>(Made{}, std::move(link), target));
}

Session::Session(Made, std::unique_ptr<ModbusRTU> link, Target target)
    : link_(std::move(link)), target_(std::move(target)) {}

Session::~Session() = default;

std::optional<LinkError> Session::open() {
    if (link_->connect())
        return std::nullopt;
    return link_->open_failure().value_or(LinkError{LinkFailure::open_failed, 0, {}});
}

void Session::close() {
    const std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    if (saving_)
        close_after_save_ = true;
    else
        link_->close();
}

// False from the moment close is called, even while a save keeps the link open; holds_port leaves
// closed_ out and asks the link alone.
bool Session::is_open() const {
    return !closed_ && link_->is_open();
}

bool Session::holds_port() const {
    return link_->holds_port();
}

std::chrono::milliseconds Session::release_bound() const {
    // The cap keeps the cast below in range for a huge timeout: at most 3 * 3600 * 1000 =
    // 10,800,000 ms. A timeout of 0.5 s gives 1500 ms plus the margin.
    const double timeout = std::min(link_->settings().timeout, 3600.0);
    return std::chrono::milliseconds(static_cast<long long>(3 * timeout * 1000)) +
           LATE_ANSWER_MARGIN;
}

void Session::settle() {
    link_->wait_until_quiet();
}

// A session closed while a save ends keeps its link open for that save alone.
WordsRead Session::read(const ReadPlan &plan) {
    if (closed_)
        return {std::nullopt, CLOSED};
    return read_words(*link_, plan);
}

std::optional<LinkError> Session::save(const SavePlan &plan) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (closed_)
            return CLOSED;
        saving_ = true;
    }
    // The lock is not held during the transfer, so close can return meanwhile and leave the
    // closing of the link to the end of this method.
    const auto failure = write_settings(*link_, plan);
    const std::lock_guard<std::mutex> guard(lock_);
    saving_ = false;
    if (close_after_save_)
        link_->close();
    return failure;
}

Verification Session::verify(const SavePlan &plan) {
    if (closed_)
        return {CLOSED, {}};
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
