#include "sealserver/http/HttpServer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/FileDescriptor.h"
#include "sealserver/http/ListeningSocket.h"
#include "sealserver/http/WorkerPool.h"

namespace sealserver {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kWakeKey = 1;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kReadPerEvent = 4 * kReadChunk;  // then the other connections get their turn
constexpr auto kLinger = std::chrono::seconds(2);
constexpr auto kDeadlineCheck = std::chrono::milliseconds(100);
constexpr size_t kSpareDescriptors = 64;  // for the store, the ledger and the like

enum class Phase {
    Reading,     // awaiting (the rest of) a request
    Processing,  // a worker answers it; nothing is read meanwhile
    Writing,     // the answer goes out
    Closing,     // our side is shut; the rest of the input is read and dropped
    Gone,        // closed; erased at the end of the loop's turn
};

struct Connection {
    FileDescriptor fd;
    Phase phase = Phase::Reading;
    HttpRequestReader reader;
    std::string pending;  // input read beyond the current request
    Clock::time_point waitingSince;
    Clock::time_point deadline;
    bool requestStarted = false;  // a byte of the current request has arrived
    bool headSeen = false;
    Clock::time_point headDone;
    uint64_t bodyBytes = 0;
    std::optional<HttpResponse> screened;
    HttpRequest answering;  // the request being answered, without its body
    bool keepAlive = false;
    std::string head;  // the answer being written: head, then response.body
    HttpResponse response;
    size_t written = 0;
    Clock::time_point writeStart;
};

std::chrono::milliseconds allowance(std::chrono::milliseconds base, uint64_t bytes, size_t bytesPerSecond) {
    return base + std::chrono::milliseconds(bytes * 1000 / std::max<size_t>(bytesPerSecond, 1));
}

size_t connectionCap(size_t wanted) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
    const size_t usable = files.rlim_cur > kSpareDescriptors * 2 ? files.rlim_cur - kSpareDescriptors : 16;
    return std::min(wanted, usable);
}

}  // namespace

struct HttpServer::Loop {
    HttpHandler& handler;
    HttpServerLimits limits;
    ListeningSocket listener;
    FileDescriptor epollFd;
    FileDescriptor wakeFd;
    std::atomic<bool> stopping{false};
    bool listening = true;
    uint64_t nextKey = 2;
    std::map<uint64_t, Connection> connections;
    std::vector<uint64_t> gone;     // dropped this turn
    std::vector<uint64_t> resumed;  // keep-alive connections with a pipelined request in `pending`
    std::mutex answersMutex;
    std::vector<std::pair<uint64_t, HttpResponse>> answers;  // from the workers
    std::unique_ptr<WorkerPool> workers;

    Loop(HttpHandler& h, const std::string& address, int port, HttpServerLimits l)
        : handler(h), limits(l), listener(address, port) {
        limits.maxConnections = connectionCap(limits.maxConnections);
        epollFd = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
        wakeFd = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!epollFd.valid() || !wakeFd.valid())
            throw std::runtime_error(std::string("Cannot set up serving: ") + std::strerror(errno) + ".");
        watch(listener.fd(), kListenerKey, EPOLLIN, EPOLL_CTL_ADD);
        watch(wakeFd.get(), kWakeKey, EPOLLIN, EPOLL_CTL_ADD);
        workers = std::make_unique<WorkerPool>(std::max<size_t>(limits.workers, 1));
    }

    // Workers finish first: they post answers to this loop.
    ~Loop() { workers.reset(); }

    void watch(int fd, uint64_t key, uint32_t events, int operation) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = key;
        ::epoll_ctl(epollFd.get(), operation, fd, &event);
    }

    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd.get(), &one, sizeof one);
    }

    void run() {
        epoll_event events[64];
        auto nextCheck = Clock::now() + kDeadlineCheck;
        while (!stopping) {
            const int timeout = resumed.empty() ? static_cast<int>(kDeadlineCheck.count()) : 0;
            const int count = ::epoll_wait(epollFd.get(), events, 64, timeout);
            if (count < 0 && errno != EINTR)
                throw std::runtime_error(std::string("Serving failed: ") + std::strerror(errno) + ".");
            for (int i = 0; i < count && !stopping; ++i) {
                const uint64_t key = events[i].data.u64;
                if (key == kListenerKey)
                    acceptAll();
                else if (key == kWakeKey)
                    takeAnswers();
                else
                    onEvent(key, events[i].events);
            }
            resumePipelined();
            for (const uint64_t key : gone) connections.erase(key);
            gone.clear();
            const auto now = Clock::now();
            if (now >= nextCheck) {
                enforceDeadlines(now);
                nextCheck = now + kDeadlineCheck;
            }
        }
        workers.reset();  // finishes the answers under way; they are dropped
    }

    void acceptAll() {
        while (!stopping) {
            if (connections.size() >= limits.maxConnections && !evictOneWaiting()) {
                // Only busy connections: leave new ones in the backlog for now.
                watch(listener.fd(), kListenerKey, 0, EPOLL_CTL_MOD);
                listening = false;
                return;
            }
            FileDescriptor fd(::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd.valid()) return;  // EAGAIN, or a connection that went away before we took it
            const uint64_t key = nextKey++;
            Connection& connection = connections[key];
            connection.fd = std::move(fd);
            connection.reader = HttpRequestReader(limits.request);
            awaitRequest(connection, Clock::now());
            watch(connection.fd.get(), key, EPOLLIN, EPOLL_CTL_ADD);
        }
    }

    // The connection waiting longest for its request makes room; slow
    // clients are always among the first to go.
    bool evictOneWaiting() {
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it)
            if (it->second.phase == Phase::Reading &&
                (oldest == connections.end() || it->second.waitingSince < oldest->second.waitingSince))
                oldest = it;
        if (oldest == connections.end()) return false;
        drop(oldest->first);
        return true;
    }

    // Closes at once; the record stays until the end of the turn, so that
    // callers further up the stack may still look at its phase.
    void drop(uint64_t key) {
        Connection& c = connections.at(key);
        if (c.phase == Phase::Gone) return;
        ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
        c.fd.close();
        c.phase = Phase::Gone;
        gone.push_back(key);
        if (!listening && !stopping) {
            watch(listener.fd(), kListenerKey, EPOLLIN, EPOLL_CTL_MOD);
            listening = true;
        }
    }

    void awaitRequest(Connection& c, Clock::time_point now) {
        c.phase = Phase::Reading;
        c.waitingSince = now;
        c.deadline = now + limits.headTimeout;
        c.requestStarted = false;
        c.headSeen = false;
        c.bodyBytes = 0;
        c.screened.reset();
    }

    void onEvent(uint64_t key, uint32_t events) {
        const auto it = connections.find(key);
        if (it == connections.end() || it->second.phase == Phase::Gone) return;
        Connection& c = it->second;
        if (c.phase == Phase::Reading || c.phase == Phase::Closing) {
            if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) onReadable(key, c);
        } else if (c.phase == Phase::Writing && (events & EPOLLOUT)) {
            writeSome(key, c);
        } else if (events & (EPOLLHUP | EPOLLERR)) {
            drop(key);  // the client left while its answer was being made
        }
    }

    void onReadable(uint64_t key, Connection& c) {
        char buffer[kReadChunk];
        for (size_t total = 0; total < kReadPerEvent;) {
            const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return drop(key);  // end of input or a broken connection
            total += static_cast<size_t>(n);
            if (c.phase == Phase::Closing) continue;
            if (!advance(key, c, std::string_view(buffer, static_cast<size_t>(n)))) return;
            if (c.phase != Phase::Reading) return;  // the rest waits in the socket
        }
    }

    // Feeds input to the request reader; false when the connection is gone.
    bool advance(uint64_t key, Connection& c, std::string_view input) {
        while (c.phase == Phase::Reading && !input.empty()) {
            const size_t taken = c.reader.consume(input);
            input.remove_prefix(taken);
            c.requestStarted = c.requestStarted || taken > 0;
            const auto state = c.reader.state();
            if (state == HttpRequestReader::State::Refused) {
                const auto& refusal = c.reader.refusal();
                respond(key, c, handler.refusal(refusal.status, refusal.message), true);
                return c.phase != Phase::Gone;
            }
            if (!c.headSeen && state != HttpRequestReader::State::Head) onHead(key, c);
            if (c.phase != Phase::Reading) break;
            if (c.headSeen) {
                c.bodyBytes += taken;
                c.deadline =
                    c.headDone + allowance(limits.bodyTimeout, c.bodyBytes, limits.minBytesPerSecond);
            }
            if (c.reader.state() == HttpRequestReader::State::Complete) dispatch(key, c);
            if (taken == 0) break;
        }
        if (c.phase == Phase::Gone) return false;
        c.pending.append(input);
        return true;
    }

    void onHead(uint64_t key, Connection& c) {
        c.headSeen = true;
        c.headDone = Clock::now();
        c.answering = c.reader.request();
        c.answering.body.clear();
        c.keepAlive = c.answering.keepAlive();
        c.screened = handler.screen(c.reader.request());
        const bool bodyFollows = c.reader.state() == HttpRequestReader::State::Body;
        if (!bodyFollows || !c.reader.request().expectsContinue()) {
            if (c.screened) c.reader.discardBody();
            return;
        }
        if (c.screened) {
            // The client holds its body back until told to send it: refuse now.
            HttpResponse refusal = std::move(*c.screened);
            respond(key, c, std::move(refusal), true);
            return;
        }
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (::send(c.fd.get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(kContinue.size()))
            drop(key);
    }

    void dispatch(uint64_t key, Connection& c) {
        HttpRequest request = c.reader.take();
        if (c.screened) return respond(key, c, std::move(*c.screened), false);
        c.phase = Phase::Processing;
        watch(c.fd.get(), key, 0, EPOLL_CTL_MOD);
        workers->post([this, key, request = std::move(request)]() mutable {
            HttpResponse response;
            try {
                response = handler.handle(std::move(request));
            } catch (const std::exception&) {
                response = handler.refusal(500, "Internal error.");
            }
            {
                std::lock_guard<std::mutex> lock(answersMutex);
                answers.emplace_back(key, std::move(response));
            }
            wake();
        });
    }

    void takeAnswers() {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(wakeFd.get(), &count, sizeof count);
        std::vector<std::pair<uint64_t, HttpResponse>> ready;
        {
            std::lock_guard<std::mutex> lock(answersMutex);
            ready.swap(answers);
        }
        for (auto& [key, response] : ready) {
            const auto it = connections.find(key);
            if (it != connections.end() && it->second.phase == Phase::Processing)
                respond(key, it->second, std::move(response), false);
        }
    }

    void respond(uint64_t key, Connection& c, HttpResponse response, bool closeAfter) {
        const auto now = Clock::now();
        if (!c.headSeen) c.answering = c.reader.request();
        handler.answered(c.answering, response,
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             now - (c.headSeen ? c.headDone : c.waitingSince)));
        c.keepAlive = c.keepAlive && c.headSeen && !closeAfter && !response.closeConnection && !stopping;
        c.head = serializeHead(response, c.keepAlive);
        c.response = std::move(response);
        c.written = 0;
        c.writeStart = now;
        c.phase = Phase::Writing;
        c.deadline = now + limits.writeTimeout;
        watch(c.fd.get(), key, EPOLLOUT, EPOLL_CTL_MOD);
        writeSome(key, c);
    }

    void writeSome(uint64_t key, Connection& c) {
        const size_t total = c.head.size() + c.response.body.size();
        while (c.written < total) {
            iovec parts[2];
            int count = 0;
            if (c.written < c.head.size())
                parts[count++] = {c.head.data() + c.written, c.head.size() - c.written};
            const size_t bodyFrom = c.written > c.head.size() ? c.written - c.head.size() : 0;
            if (bodyFrom < c.response.body.size())
                parts[count++] = {c.response.body.data() + bodyFrom, c.response.body.size() - bodyFrom};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            const ssize_t n = ::sendmsg(c.fd.get(), &message, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c.deadline =
                    c.writeStart + allowance(limits.writeTimeout, c.written, limits.minBytesPerSecond);
                return;
            }
            if (n <= 0) return drop(key);
            c.written += static_cast<size_t>(n);
        }
        c.head.clear();
        c.response = HttpResponse();
        if (!c.keepAlive) return startClosing(key, c);
        awaitRequest(c, Clock::now());
        watch(c.fd.get(), key, EPOLLIN, EPOLL_CTL_MOD);
        // A request sent right behind the last one (pipelining) is read in
        // the next turn, not here: here it could recurse once per request.
        if (!c.pending.empty()) resumed.push_back(key);
    }

    void resumePipelined() {
        std::vector<uint64_t> keys;
        keys.swap(resumed);
        for (const uint64_t key : keys) {
            Connection& c = connections.at(key);
            if (c.phase != Phase::Reading) continue;
            std::string pending;
            pending.swap(c.pending);
            advance(key, c, pending);
        }
    }

    // Shuts our side and reads what is still coming before closing, so that
    // the client is not reset before it has read the answer.
    void startClosing(uint64_t key, Connection& c) {
        ::shutdown(c.fd.get(), SHUT_WR);
        c.phase = Phase::Closing;
        c.pending.clear();
        c.deadline = Clock::now() + kLinger;
        watch(c.fd.get(), key, EPOLLIN, EPOLL_CTL_MOD);
    }

    void enforceDeadlines(Clock::time_point now) {
        std::vector<uint64_t> late;
        for (const auto& [key, c] : connections)
            if (c.phase != Phase::Processing && c.phase != Phase::Gone && c.deadline < now)
                late.push_back(key);
        for (const uint64_t key : late) {
            Connection& c = connections.at(key);
            // A client cut off in the middle of its request is told why; an
            // idle connection is simply closed.
            if (c.phase == Phase::Reading && c.requestStarted)
                respond(key, c, handler.refusal(408, "The request did not arrive in time."), true);
            else
                drop(key);
        }
    }
};

HttpServer::HttpServer(HttpHandler& handler, const std::string& address, int port, HttpServerLimits limits)
    : loop_(std::make_unique<Loop>(handler, address, port, limits)) {}

HttpServer::~HttpServer() = default;

int HttpServer::port() const { return loop_->listener.port(); }

void HttpServer::serve() { loop_->run(); }

void HttpServer::stop() {
    loop_->stopping = true;
    loop_->wake();
}

}  // namespace sealserver
