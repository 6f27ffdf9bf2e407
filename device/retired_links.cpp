#include "device/retired_links.h"

#include "device/session.h"

#include <algorithm>

namespace {
// Beyond the longest exchange: the port's close itself, and the GUI's next look at it.
constexpr std::chrono::milliseconds MARGIN{500};
} // namespace

void RetiredLinks::add(const std::shared_ptr<Session> &link) {
    if (link && link->holds_port())
        links_.push_back(link);
}

bool RetiredLinks::hold(const std::string &port) {
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [](const std::weak_ptr<Session> &l) {
                                    const auto link = l.lock();
                                    return !link || !link->holds_port();
                                }),
                 links_.end());
    return std::any_of(links_.begin(), links_.end(), [&port](const std::weak_ptr<Session> &l) {
        const auto link = l.lock();
        return link && link->target().port == port;
    });
}

std::chrono::milliseconds RetiredLinks::longest_wait(const Session &next) const {
    std::chrono::milliseconds longest = next.release_bound();
    for (const auto &l : links_)
        if (const auto link = l.lock())
            longest = std::max(longest, link->release_bound());
    return longest + MARGIN;
}
