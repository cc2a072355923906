#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

/// What the fake service saw of one request.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;                                   // raw, as sent
    std::multimap<std::string, std::string> headers;    // names in lower case
    std::string userAgent;

    /// The body's form fields, in wire order, names and values percent-decoded.
    std::vector<std::pair<std::string, std::string>> form() const;
    /// Number of headers called `name` (case-insensitive).
    std::size_t headerCount(const std::string& name) const;
    std::string header(const std::string& name) const;
};

/// One scripted answer.
struct Reply {
    int status = 200;
    std::string body;
    std::string location;  // sent as Location header when not empty
};

/// An HTTP server on 127.0.0.1 (ephemeral port) that answers every POST with
/// the next queued reply (or with `fallback` once the queue is empty) and
/// records every request.
class FakeService {
public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:<port>" + `path`.
    std::string url(const std::string& path = "/platform") const;

    void enqueue(Reply reply);
    void setFallback(std::function<Reply(const RecordedRequest&)> fallback);
    std::vector<RecordedRequest> requests() const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::deque<Reply> queue_;
    std::function<Reply(const RecordedRequest&)> fallback_;
    std::vector<RecordedRequest> requests_;
};

/// A JSON reply with status 200.
Reply jsonReply(const std::string& body);

/// Percent-decodes a form field (also "+" as blank).
std::string percentDecode(const std::string& text);

}  // namespace testsupport
