#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

/// A service that misbehaves on purpose: a loopback listener (ephemeral port)
/// that reads each request and then answers with raw bytes as a scripted
/// behaviour dictates, paced as it likes. Serves one connection at a time.
class HostileService {
public:
    /// The answering side of one connection.
    class Connection {
    public:
        Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
        /// Sends all of `bytes`; false once the client has gone or the
        /// service is stopping.
        bool send(const std::string& bytes);
        /// Sends `chunk` again and again, waiting `pause` between sends,
        /// until the client goes away or the service stops.
        void repeat(const std::string& chunk, std::chrono::milliseconds pause = std::chrono::milliseconds(0));
        /// Sends nothing until the client goes away or the service stops.
        void hold();

    private:
        int fd_;
        const std::atomic<bool>& stopping_;
    };
    using Behaviour = std::function<void(Connection&)>;

    explicit HostileService(Behaviour behaviour);
    ~HostileService();
    HostileService(const HostileService&) = delete;
    HostileService& operator=(const HostileService&) = delete;

    /// "http://127.0.0.1:<port>/platform".
    std::string url() const;

    /// Status line and headers of a 200 answer, with a Content-Length when
    /// `length` is not npos (else the body ends when the connection closes).
    static std::string headers(std::size_t length = std::string::npos);

private:
    void serve();

    Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace testsupport
