#pragma once

#include "link/link_error.h"

#include <chrono>

// What the operator is shown of the link.
enum class LinkState { inactive, checking, active, lost };

// While a link is open the transmitter is checked once a period; this many failed checks in a
// row lose the link.
inline constexpr std::chrono::milliseconds WATCH_PERIOD{2000};
inline constexpr int CHECKS_TO_LOSE = 3;

// The watch of one open link: what each check's outcome makes of it.
class LinkWatch {
  public:
    // A link just opened: being checked, nothing failed yet.
    LinkState start() {
        failures_ = 0;
        return LinkState::checking;
    }
    LinkState checked(bool answered) {
        failures_ = answered ? 0 : failures_ + 1;
        if (answered)
            return LinkState::active;
        return failures_ >= CHECKS_TO_LOSE ? LinkState::lost : LinkState::checking;
    }
    // Failed checks in a row.
    int failures() const { return failures_; }

  private:
    int failures_ = 0;
};

// Whether `e` is a failure of the port itself (gone, closed, refused), after which a link is
// opened afresh; a silent or refusing device is no reason to drop a port that works.
inline bool port_failed(const LinkError &e) {
    switch (e.kind) {
    case LinkFailure::port:
    case LinkFailure::closed:
    case LinkFailure::open_failed:
    case LinkFailure::port_in_use:
    // A gateway's connection lost or refused: a new one is made, as a port is opened afresh.
    case LinkFailure::connection_closed:
    case LinkFailure::connection_refused:
    case LinkFailure::name_not_resolved:
    case LinkFailure::no_route:
    case LinkFailure::connect_timeout:
        return true;
    default:
        return false;
    }
}
