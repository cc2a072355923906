#include "sealserver/http/HttpConnection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace sealserver {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kReadPerEvent = 4 * kReadChunk;  // then the other connections get their turn
constexpr auto kLinger = std::chrono::seconds(2);

std::chrono::milliseconds allowance(std::chrono::milliseconds base, uint64_t bytes, size_t bytesPerSecond) {
    return base + std::chrono::milliseconds(bytes * 1000 / std::max<size_t>(bytesPerSecond, 1));
}

}  // namespace

HttpConnection::HttpConnection(uint64_t key, FileDescriptor fd, ConnectionHost& host, HttpHandler& handler,
                               const HttpServerLimits& limits)
    : key_(key),
      fd_(std::move(fd)),
      host_(host),
      handler_(handler),
      limits_(limits),
      reader_(limits.request) {
    awaitRequest(Clock::now());
}

void HttpConnection::onEvent(uint32_t events) {
    if (phase_ == Phase::Reading || phase_ == Phase::Closing) {
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) onReadable();
    } else if (phase_ == Phase::Writing && (events & EPOLLOUT)) {
        writeSome();
    } else if (phase_ != Phase::Gone && (events & (EPOLLHUP | EPOLLERR))) {
        close();  // the client left while its answer was being made
    }
}

void HttpConnection::answer(HttpResponse response) {
    if (phase_ == Phase::Processing) respond(std::move(response), false);
}

void HttpConnection::resume() {
    if (phase_ != Phase::Reading) return;
    std::string pending;
    pending.swap(pending_);
    advance(pending);
}

void HttpConnection::checkDeadline(Clock::time_point now) {
    if (phase_ == Phase::Processing || phase_ == Phase::Gone || !(deadline_ < now)) return;
    // A client cut off in the middle of its request is told why; an idle
    // connection is simply closed.
    if (phase_ == Phase::Reading && requestStarted_)
        respond(handler_.refusal(408, "The request did not arrive in time."), true);
    else
        close();
}

void HttpConnection::close() {
    if (phase_ == Phase::Gone) return;
    host_.closing(key_, fd_.get());
    fd_.close();
    phase_ = Phase::Gone;
}

// A socket the loop no longer watches as needed would sit until its
// deadline, or forever while its answer is made: close it now instead.
bool HttpConnection::watch(ConnectionHost::Interest interest) {
    if (interest == interest_) return true;
    if (!host_.watch(key_, fd_.get(), interest)) {
        close();
        return false;
    }
    interest_ = interest;
    return true;
}

void HttpConnection::awaitRequest(Clock::time_point now) {
    phase_ = Phase::Reading;
    waitingSince_ = now;
    deadline_ = now + limits_.headTimeout;
    requestStarted_ = false;
    headSeen_ = false;
    bodyBytes_ = 0;
    screened_.reset();
}

void HttpConnection::onReadable() {
    char buffer[kReadChunk];
    for (size_t total = 0; total < kReadPerEvent;) {
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return close();  // end of input or a broken connection
        total += static_cast<size_t>(n);
        if (phase_ == Phase::Closing) continue;
        if (!advance(std::string_view(buffer, static_cast<size_t>(n)))) return;
        if (phase_ != Phase::Reading) return;  // the rest waits in the socket
    }
}

// Feeds input to the request reader; false when the connection is gone.
bool HttpConnection::advance(std::string_view input) {
    while (phase_ == Phase::Reading && !input.empty()) {
        const size_t taken = reader_.consume(input);
        input.remove_prefix(taken);
        requestStarted_ = requestStarted_ || taken > 0;
        const auto state = reader_.state();
        if (state == HttpRequestReader::State::Refused) {
            const auto& refusal = reader_.refusal();
            respond(handler_.refusal(refusal.status, refusal.message), true);
            return phase_ != Phase::Gone;
        }
        if (!headSeen_ && state != HttpRequestReader::State::Head) onHead();
        if (phase_ != Phase::Reading) break;
        if (headSeen_) {
            bodyBytes_ += taken;
            deadline_ = headDone_ + allowance(limits_.bodyTimeout, bodyBytes_, limits_.minBytesPerSecond);
        }
        if (reader_.state() == HttpRequestReader::State::Complete) dispatch();
        if (taken == 0) break;
    }
    if (phase_ == Phase::Gone) return false;
    pending_.append(input);
    return true;
}

void HttpConnection::onHead() {
    headSeen_ = true;
    headDone_ = Clock::now();
    answering_ = reader_.request();
    answering_.body.clear();
    keepAlive_ = answering_.keepAlive();
    screened_ = handler_.screen(reader_.request());
    const bool bodyFollows = reader_.state() == HttpRequestReader::State::Body;
    if (!bodyFollows || !reader_.request().expectsContinue()) {
        if (screened_) reader_.discardBody();
        return;
    }
    if (screened_) {
        // The client holds its body back until told to send it: refuse now.
        HttpResponse refusal = std::move(*screened_);
        respond(std::move(refusal), true);
        return;
    }
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (::send(fd_.get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kContinue.size()))
        close();
}

void HttpConnection::dispatch() {
    HttpRequest request = reader_.take();
    if (screened_) return respond(std::move(*screened_), false);
    phase_ = Phase::Processing;
    // Only a connection the loop has stopped reading goes to a worker, so
    // that no answer is made for a client that cannot be written to.
    if (!watch(ConnectionHost::Interest::None)) return;
    host_.process(key_, std::move(request));
}

void HttpConnection::respond(HttpResponse response, bool closeAfter) {
    const auto now = Clock::now();
    if (!headSeen_) answering_ = reader_.request();
    handler_.answered(
        answering_, response,
        std::chrono::duration_cast<std::chrono::milliseconds>(now - (headSeen_ ? headDone_ : waitingSince_)));
    keepAlive_ = keepAlive_ && headSeen_ && !closeAfter && !host_.stopping();
    head_ = serializeHead(response, keepAlive_);
    response_ = std::move(response);
    written_ = 0;
    writeStart_ = now;
    phase_ = Phase::Writing;
    deadline_ = now + limits_.writeTimeout;
    writeSome();
}

// Writes what the socket takes now; only an answer that does not fit has
// the loop watch for room.
void HttpConnection::writeSome() {
    const size_t total = head_.size() + response_.body.size();
    while (written_ < total) {
        iovec parts[2];
        int count = 0;
        if (written_ < head_.size()) parts[count++] = {head_.data() + written_, head_.size() - written_};
        const size_t bodyFrom = written_ > head_.size() ? written_ - head_.size() : 0;
        if (bodyFrom < response_.body.size())
            parts[count++] = {response_.body.data() + bodyFrom, response_.body.size() - bodyFrom};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            deadline_ = writeStart_ + allowance(limits_.writeTimeout, written_, limits_.minBytesPerSecond);
            watch(ConnectionHost::Interest::Write);
            return;
        }
        if (n <= 0) return close();
        written_ += static_cast<size_t>(n);
    }
    head_.clear();
    response_ = HttpResponse();
    if (!keepAlive_) return startClosing();
    awaitRequest(Clock::now());
    if (!watch(ConnectionHost::Interest::Read)) return;
    // A request sent right behind the last one (pipelining) is read in the
    // loop's next turn, not here: here it could recurse once per request.
    if (!pending_.empty()) host_.resumeLater(key_);
}

// Shuts our side and reads what is still coming before closing, so that
// the client is not reset before it has read the answer.
void HttpConnection::startClosing() {
    ::shutdown(fd_.get(), SHUT_WR);
    phase_ = Phase::Closing;
    pending_.clear();
    deadline_ = Clock::now() + kLinger;
    watch(ConnectionHost::Interest::Read);
}

}  // namespace sealserver
