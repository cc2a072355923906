/*
 * Serves scripted raw bytes over loopback TCP, one connection after another on a single thread.
 * That thread accepts a client, reads its request, hands a Connection to the behaviour, and closes
 * the socket when the behaviour returns. Socket waits are short polls that recheck the shared
 * stopping_ flag, which is how the destructor gets the thread to finish.
 */
#include "support/HostileService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {
namespace {

// Bounds one wait, and so roughly how long a loop takes to notice stopping_.
constexpr int kPollMilliseconds = 50;

// Reads the request's headers and as much body as they announce, so that
// closing the connection afterwards never resets it under the client.
std::string readRequest(int fd, const std::atomic<bool>& stopping) {
    std::string request;
    // npos stands for "headers not complete yet"; the loop goes on because no size reaches it.
    std::size_t needed = std::string::npos;
    char buffer[16384];
    while (!stopping && request.size() < needed) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, kPollMilliseconds) <= 0) continue;
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return request;
        request.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos && needed == std::string::npos) {
            std::size_t length = 0;
            std::size_t at = request.find("Content-Length: ");
            // A match after the blank line belongs to the body and is ignored. Without the header
            // the length stays 0 and the request ends with its headers.
            if (at != std::string::npos && at < end)
                length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
            // With the blank line found at 100 and a length of 20, reading goes on until 124 bytes
            // are there.
            needed = end + 4 + length;
        }
    }
    return request;
}

}  // namespace

bool HostileService::Connection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stopping_) return false;
        pollfd ready{fd_, POLLOUT, 0};
        if (poll(&ready, 1, kPollMilliseconds) <= 0) continue;
        // MSG_NOSIGNAL turns a write to a departed client into an error return, where SIGPIPE
        // would end the whole test program. A partial write only advances `sent`.
        ssize_t wrote = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

void HostileService::Connection::repeat(const std::string& chunk, std::chrono::milliseconds pause) {
    const std::chrono::milliseconds step(kPollMilliseconds);
    // The pause is slept in slices so that stopping is noticed in between: 120 ms becomes 50, 50
    // and 20. A zero pause skips the inner loop.
    while (!stopping_ && send(chunk))
        for (std::chrono::milliseconds slept(0); slept < pause && !stopping_; slept += step)
            std::this_thread::sleep_for(std::min(step, pause - slept));
}

void HostileService::Connection::hold() {
    char buffer[4096];
    while (!stopping_) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, kPollMilliseconds) <= 0) continue;
        // Bytes that still arrive are dropped; 0 or an error means the client has gone.
        if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
    }
}

HostileService::HostileService(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so bind picks a free one and getsockname writes it back into
    // `address`.
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("hostile service cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, since serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
}

HostileService::~HostileService() {
    // The order matters: the flag ends the loops, join waits for a running behaviour to return,
    // and only then is the listener closed, so serve() never polls a closed descriptor.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string HostileService::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/platform"; }

std::string HostileService::headers(std::size_t length) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    if (length != std::string::npos) text += "Content-Length: " + std::to_string(length) + "\r\n";
    return text + "\r\n";
}

std::string HostileService::answer(const std::string& statusLine, const std::string& body,
                                   const std::string& extraHeaders) {
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/json\r\nConnection: close\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

void HostileService::serve() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, kPollMilliseconds) <= 0) continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Connection connection(fd, stopping_, readRequest(fd, stopping_));
        behaviour_(connection);
        // Ends the sending side after the bytes already queued, which marks the end of a body sent
        // without Content-Length.
        shutdown(fd, SHUT_WR);
        close(fd);
    }
}

}  // namespace testsupport
