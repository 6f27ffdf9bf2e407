#include "link/name_lookup.h"

#include <algorithm>
#include <memory>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

Result<std::vector<std::string>, LinkError> resolve_gateway(const Endpoint &to) {
    using R = Result<std::vector<std::string>, LinkError>;
#ifdef _WIN32
    // Counted by Winsock: started once here, as by the link's own sockets, and left up.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
    // The same question a connection asks (link/tcp_socket.cpp), so the answer is what it
    // would try.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(to.port);
    const int gai = getaddrinfo(to.host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0 || !found)
        return R::failure({LinkFailure::name_not_resolved, gai, to.host});
    const std::unique_ptr<addrinfo, void (*)(addrinfo *)> owned(found, freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(a->ai_addr, socklen_t(a->ai_addrlen), text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    return R::success(std::move(addresses));
}
