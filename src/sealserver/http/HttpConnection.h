#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/FileDescriptor.h"
#include "sealserver/http/HttpMessage.h"
#include "sealserver/http/HttpRequestReader.h"
#include "sealserver/http/HttpServer.h"

namespace sealserver {

/// What a connection asks of the server running it. Called on the server's
/// loop thread, from inside the HttpConnection call the loop made.
class ConnectionHost {
public:
    /// The readiness of its socket a connection waits for.
    enum class Interest { None, Read, Write };

    virtual ~ConnectionHost() = default;
    /// Has the loop watch the socket of connection `key` for `interest`
    /// from now on. False when it cannot; the connection then closes itself.
    virtual bool watch(uint64_t key, int fd, Interest interest) = 0;
    /// Has `request` answered off the loop thread; the answer is handed back
    /// through HttpConnection::answer() on the loop thread.
    virtual void process(uint64_t key, HttpRequest request) = 0;
    /// Has HttpConnection::resume() called in the loop's next turn.
    virtual void resumeLater(uint64_t key) = 0;
    /// Connection `key` is about to close `fd`: the loop forgets the socket.
    /// The connection object must live on until the end of the loop's turn,
    /// since callers further up may still ask it whether it is closed().
    virtual void closing(uint64_t key, int fd) = 0;
    /// While the server stops, answers close their connection.
    virtual bool stopping() const = 0;
};

/// One client connection of the HTTP server, from accept to close: reads
/// requests through an HttpRequestReader, lets the handler screen each head,
/// hands a complete request to the host to answer, writes the answer, keeps
/// the connection for the next request or closes it, and cuts it off at its
/// deadlines (see HttpServerLimits). Never blocks: every call does what the
/// socket allows now and returns. Loop thread only.
///
/// A connection starts awaiting its first request, already watched for
/// reading by the host.
class HttpConnection {
public:
    using Clock = std::chrono::steady_clock;

    /// `host`, `handler` and `limits` must outlive the connection.
    HttpConnection(uint64_t key, FileDescriptor fd, ConnectionHost& host, HttpHandler& handler,
                   const HttpServerLimits& limits);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    /// The socket became ready; `events` are epoll's bits for it.
    void onEvent(uint32_t events);
    /// The answer to the request handed to ConnectionHost::process(); dropped
    /// when the connection no longer waits for one (it was closed meanwhile).
    void answer(HttpResponse response);
    /// Reads the requests that arrived behind the last answered one.
    void resume();
    /// Cuts the connection off when its current deadline has passed: a client
    /// in the middle of a request gets a 408 answer, any other is closed. A
    /// request being answered has no deadline.
    void checkDeadline(Clock::time_point now);
    /// Closes the socket at once (through ConnectionHost::closing()).
    /// Idempotent.
    void close();

    bool closed() const { return phase_ == Phase::Gone; }
    /// Whether it waits for (the rest of) a request, since waitingSince().
    bool awaitingRequest() const { return phase_ == Phase::Reading; }
    Clock::time_point waitingSince() const { return waitingSince_; }

private:
    enum class Phase {
        Reading,     // awaiting (the rest of) a request
        Processing,  // the host answers it; nothing is read meanwhile
        Writing,     // the answer goes out
        Closing,     // our side is shut; the rest of the input is read and dropped
        Gone,        // closed
    };

    bool watch(ConnectionHost::Interest interest);
    void awaitRequest(Clock::time_point now);
    void onReadable();
    bool advance(std::string_view input);
    void onHead();
    void dispatch();
    void respond(HttpResponse response, bool closeAfter);
    void writeSome();
    void startClosing();

    const uint64_t key_;
    FileDescriptor fd_;
    ConnectionHost& host_;
    HttpHandler& handler_;
    const HttpServerLimits& limits_;
    ConnectionHost::Interest interest_ = ConnectionHost::Interest::Read;
    Phase phase_ = Phase::Reading;
    HttpRequestReader reader_;
    std::string pending_;  // input read beyond the current request
    Clock::time_point waitingSince_;
    Clock::time_point deadline_;
    bool requestStarted_ = false;  // a byte of the current request has arrived
    bool headSeen_ = false;
    Clock::time_point headDone_;
    uint64_t bodyBytes_ = 0;
    std::optional<HttpResponse> screened_;
    HttpRequest answering_;  // the request being answered, without its body
    bool keepAlive_ = false;
    std::string head_;  // the answer being written: head_, then response_.body
    HttpResponse response_;
    size_t written_ = 0;
    Clock::time_point writeStart_;
};

}  // namespace sealserver
