/*
 * Turns an address and port into a listening socket, all in the constructor: it resolves the name,
 * tries each result in turn until one can be bound and listened on, then asks the kernel which
 * port was bound. Any failure before that last step throws, so a constructed object holds a
 * listening descriptor.
 */
#include "sealserver/http/ListeningSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace sealserver {

ListeningSocket::ListeningSocket(const std::string& address, int port) {
    const std::string where = address + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0)
        throw std::runtime_error("Cannot listen on " + where + ": " + ::gai_strerror(lookup) + ".");
    // Frees the result list on every way out, including the throw below.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    std::string reason = "no address to bind";
    for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        FileDescriptor fd(::socket(candidate->ai_family,
                                   candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   candidate->ai_protocol));
        if (!fd.valid()) {
            reason = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd.get(), candidate->ai_addr, candidate->ai_addrlen) == 0 &&
            ::listen(fd.get(), kBacklog) == 0) {
            fd_ = std::move(fd);
            break;
        }
        // Read before fd closes at the end of this pass, which could change errno. A later failure
        // overwrites it, so the message gives the last one.
        reason = std::strerror(errno);
    }
    if (!fd_.valid()) throw std::runtime_error("Cannot listen on " + where + ": " + reason + ".");

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

}  // namespace sealserver
