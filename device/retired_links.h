#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class Session;

// Links closed while an exchange still ran on them. Until it ends, such a link holds its port:
// a new link on that port opens only once the port is let go, or once it has been held past
// the end of any exchange the closed links can still be in.
class RetiredLinks {
  public:
    // Kept only while it holds its port.
    void add(const std::shared_ptr<Session> &link);
    // Whether a retired link still holds `port` (as the operator named it).
    bool hold(const std::string &port);
    // How long a link about to open may have to wait for the retired ones: the longest
    // exchange any of them (or `next` itself) can still be in, and a margin.
    std::chrono::milliseconds longest_wait(const Session &next) const;

  private:
    std::vector<std::weak_ptr<Session>> links_;
};
