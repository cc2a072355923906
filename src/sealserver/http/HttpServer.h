#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/ThreadBudget.h"
#include "sealserver/http/HttpMessage.h"
#include "sealserver/http/HttpRequestReader.h"

namespace sealserver {

/// What the HTTP server asks of the application behind it.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;

    /// Looks at a request whose head has arrived, before its body. An answer
    /// refuses the request: its body is then read and dropped, or, when the
    /// client waits for "100 Continue", never asked for. Runs on the
    /// connection thread, so it must be quick and never block.
    virtual std::optional<HttpResponse> screen(const HttpRequest& head) = 0;

    /// Answers a complete request that screen() let through. Runs on a worker
    /// thread, several at once. An exception becomes a 500 answer.
    virtual HttpResponse handle(HttpRequest request) = 0;

    /// Called once for every answer sent, from any thread; `request` holds at
    /// least what arrived of its head (possibly nothing, for a connection cut
    /// off before its request line was whole).
    virtual void answered(const HttpRequest& request, const HttpResponse& response,
                          std::chrono::milliseconds took) = 0;

    /// The answer for the server's own refusals (malformed framing, time
    /// out, too large); `status` is a 4xx and `message` a full sentence.
    virtual HttpResponse refusal(int status, const std::string& message) = 0;
};

/// How long and how much a connection may take; a client that is slower is
/// cut off, so that slow or stalled clients never hold a worker. Only whole
/// requests reach the workers.
struct HttpServerLimits {
    HttpRequestLimits request;
    /// From the moment a request is awaited until its head is complete.
    std::chrono::milliseconds headTimeout{10'000};
    /// For the body after the head, plus 1 s per `minBytesPerSecond` bytes received.
    std::chrono::milliseconds bodyTimeout{10'000};
    /// For the answer, plus 1 s per `minBytesPerSecond` bytes sent.
    std::chrono::milliseconds writeTimeout{10'000};
    size_t minBytesPerSecond = 32 * 1024;
    /// Open connections; above it the one waiting longest for its request goes.
    size_t maxConnections = 1000;
    /// Threads answering complete requests: more than processors, since a
    /// registration's thread waits for its commit's flush to the disk without
    /// computing, and the more registrations wait together, the more share
    /// one flush (the SQLite store's group commit). With 32 clients of 100
    /// hashes on 15 processors (bench_sealserver_load --only hundreds,
    /// medians of 5 alternating rounds), hashes/s and p99: 8 threads 83,000
    /// and 96 ms, 15 (threadBudget()) 104,000 and 95 ms, 30 128,000 and 88 ms,
    /// 32 130,000 and 75 ms, 64 140,000 and 72 ms.
    size_t workers = 4 * threadBudget();
};

/// An HTTP/1.1 server with keep-alive on one listening socket: the thread
/// in serve() reads requests and writes answers for every connection without
/// blocking, and a WorkQueue of `workers` threads, owned by the server and
/// ended before serve() returns, answers complete requests.
class HttpServer {
public:
    /// Binds the socket (see ListeningSocket); throws std::runtime_error
    /// naming the address when it is taken. `handler` must outlive the server.
    HttpServer(HttpHandler& handler, const std::string& address, int port, HttpServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    /// Serves on the calling thread until stop(); answers being worked on
    /// are finished first. Call once.
    void serve();
    /// Makes serve() return; safe from any thread, also before serve() runs.
    void stop();

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace sealserver
