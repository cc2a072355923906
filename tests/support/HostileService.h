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
/// behaviour dictates, paced as it likes. Serves one connection at a time;
/// the behaviour runs on the service's own thread.
class HostileService {
public:
    /// The answering side of one connection.
    class Connection {
    public:
        Connection(int fd, const std::atomic<bool>& stopping, std::string request)
            : fd_(fd), stopping_(stopping), request_(std::move(request)) {}
        /// The request as read: its headers and the body they announce.
        const std::string& request() const { return request_; }
        /// Sends all of `bytes`; false once the client has gone or the
        /// service is stopping.
        bool send(const std::string& bytes);
        /// Sends `chunk` again and again, waiting `pause` between sends,
        /// until the client goes away or the service stops.
        void repeat(const std::string& chunk, std::chrono::milliseconds pause = std::chrono::milliseconds(0));
        /// Sends nothing more, keeping the connection open until the client
        /// closes it or the service stops.
        void hold();

    private:
        int fd_;
        const std::atomic<bool>& stopping_;
        std::string request_;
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
    /// A whole answer with `statusLine` (e.g. "500 Internal Server Error"),
    /// `extraHeaders` (each ending in "\r\n") and `body`, its length announced.
    static std::string answer(const std::string& statusLine, const std::string& body,
                              const std::string& extraHeaders = "");

private:
    void serve();

    Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace testsupport
