#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sealserver/http/HttpMessage.h"

namespace sealserver {

/// What one request may hold.
struct HttpRequestLimits {
    size_t maxHeadBytes = 64 * 1024;  // request line and header fields together
    size_t maxHeaderFields = 100;
    size_t maxBodyBytes = 16 * 1024 * 1024;  // after chunks are joined
};

/// Reads one request after the other from the bytes a connection delivers,
/// however they are cut into pieces. Framing is strict, since a server that
/// guesses where a request ends can be made to see a second, smuggled one:
/// a request with both Content-Length and Transfer-Encoding, a transfer
/// coding other than chunked, folded or malformed header fields and a bad
/// or conflicting length are refused. Not thread-safe; one per connection.
class HttpRequestReader {
public:
    enum class State {
        Head,      // waiting for the end of the header fields
        Body,      // head read; body bytes still to come
        Complete,  // request() is whole
        Refused,   // the input cannot be read as a request; see refusal()
    };

    struct Refusal {
        int status = 400;
        std::string message;  // a full sentence for the client
    };

    explicit HttpRequestReader(HttpRequestLimits limits = {});

    /// Takes from the front of `input` what belongs to the current request
    /// and returns how many bytes it took; bytes of a following request are
    /// left alone. Call again with more input while the state is Head or Body.
    size_t consume(std::string_view input);

    State state() const { return state_; }
    /// The request so far: method, target and header fields once the state
    /// has passed Head; the body once it is Complete.
    const HttpRequest& request() const { return request_; }
    const Refusal& refusal() const { return refusal_; }

    /// From now on body bytes are read and counted but not kept (a request
    /// that is refused after its head still has its body read to the end, so
    /// that the connection stays in step).
    void discardBody() { keepBody_ = false; }

    /// Hands out the complete request and gets ready for the next one.
    HttpRequest take();

private:
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    size_t consumeHead(std::string_view input);
    size_t consumeChunked(std::string_view input);
    void parseHead(std::string_view head);
    void refuse(int status, std::string message);
    void appendBody(std::string_view data);

    HttpRequestLimits limits_;
    State state_ = State::Head;
    HttpRequest request_;
    Refusal refusal_;
    std::string head_;  // head bytes gathered so far
    bool chunked_ = false;
    bool keepBody_ = true;
    uint64_t bodyLeft_ = 0;  // Content-Length bytes still to come
    uint64_t bodySize_ = 0;  // body bytes seen, kept or not
    ChunkStep chunkStep_ = ChunkStep::Size;
    uint64_t chunkLeft_ = 0;
    std::string chunkLine_;  // a chunk-size, chunk-end or trailer line in the making
    size_t trailerBytes_ = 0;
};

}  // namespace sealserver
