/*
 * Serves HTTP from one epoll loop: the thread in run() accepts connections, passes readiness
 * events to them by key and checks their deadlines, while worker threads compute the answers. A
 * complete request leaves through process() for the work queue; its answer comes back through the
 * answers list, and a write to an eventfd wakes the loop to fetch it. The answers list is guarded
 * by a mutex, whereas the connection map and the gone and resumed lists have no lock and belong to
 * the loop thread. A closed connection stays in the map until run() erases it.
 */
#include "sealserver/http/HttpServer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/FileDescriptor.h"
#include "core/WorkQueue.h"
#include "sealserver/http/HttpConnection.h"
#include "sealserver/http/ListeningSocket.h"

namespace sealserver {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kWakeKey = 1;
constexpr auto kDeadlineCheck = std::chrono::milliseconds(100);
constexpr size_t kSpareDescriptors = 64;  // for the store, the ledger and the like

// Lowers the wanted number so that connections leave some descriptors free for the rest of the
// process. With a soft limit of 1024, a wanted 1000 becomes 1024 - 64 = 960; a limit of 128 or
// less yields 16, so the subtraction cannot wrap around.
size_t connectionCap(size_t wanted) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
    const size_t usable = files.rlim_cur > kSpareDescriptors * 2 ? files.rlim_cur - kSpareDescriptors : 16;
    return std::min(wanted, usable);
}

uint32_t epollEvents(ConnectionHost::Interest interest) {
    switch (interest) {
        case ConnectionHost::Interest::Read:
            return EPOLLIN;
        case ConnectionHost::Interest::Write:
            return EPOLLOUT;
        case ConnectionHost::Interest::None:
            break;
    }
    // An empty mask keeps the descriptor registered, and epoll still reports EPOLLERR and EPOLLHUP
    // for it.
    return 0;
}

}  // namespace

// The listening socket, the epoll loop over it and every connection, and
// the workers; each connection runs its own course (HttpConnection).
struct HttpServer::Loop final : ConnectionHost {
    HttpHandler& handler;
    HttpServerLimits limits;
    ListeningSocket listener;
    FileDescriptor epollFd;
    FileDescriptor wakeFd;
    std::atomic<bool> stopRequested{false};
    bool listening = true;
    // Keys 0 and 1 belong to the listener and the eventfd. Keys count up and are not reused,
    // unlike descriptor numbers, so a late answer cannot reach a newer connection that was given
    // the same descriptor.
    uint64_t nextKey = 2;
    // Map nodes do not move, so a pointer from find() survives insertions and the erasing of other
    // keys.
    std::map<uint64_t, HttpConnection> connections;
    std::vector<uint64_t> gone;     // closed this turn; erased at its end
    std::vector<uint64_t> resumed;  // keep-alive connections with a pipelined request waiting
    std::mutex answersMutex;
    std::vector<std::pair<uint64_t, HttpResponse>> answers;  // from the workers
    // Last: its tasks use the members above, so it ends before them.
    WorkQueue workers;

    Loop(HttpHandler& h, const std::string& address, int port, HttpServerLimits l)
        : handler(h), limits(l), listener(address, port), workers("HTTP worker", l.workers) {
        limits.maxConnections = connectionCap(limits.maxConnections);
        epollFd = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
        wakeFd = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!epollFd.valid() || !wakeFd.valid())
            throw std::runtime_error(std::string("Cannot set up serving: ") + std::strerror(errno) + ".");
        if (!control(EPOLL_CTL_ADD, listener.fd(), kListenerKey, EPOLLIN) ||
            !control(EPOLL_CTL_ADD, wakeFd.get(), kWakeKey, EPOLLIN))
            throw std::runtime_error(std::string("Cannot set up serving: ") + std::strerror(errno) + ".");
    }

    // Workers finish first: they post answers to this loop.
    ~Loop() override { workers.finish(); }

    bool control(int operation, int fd, uint64_t key, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = key;
        return ::epoll_ctl(epollFd.get(), operation, fd, &event) == 0;
    }

    void wake() {
        const uint64_t one = 1;
        // The result can be ignored: a non-blocking eventfd refuses a write only when its counter
        // is nearly full, and then it is already readable and wakes the loop anyway.
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd.get(), &one, sizeof one);
    }

    void run() {
        epoll_event events[64];
        auto nextCheck = Clock::now() + kDeadlineCheck;
        while (!stopRequested) {
            // Pipelined requests are already waiting in memory and raise no socket event, so the
            // loop must not sleep while there are some. Otherwise it sleeps at most 100 ms, which
            // keeps the deadline checks running on an idle server.
            const int timeout = resumed.empty() ? static_cast<int>(kDeadlineCheck.count()) : 0;
            const int count = ::epoll_wait(epollFd.get(), events, 64, timeout);
            // After EINTR the count is -1, so the event loop below is skipped and the turn goes on
            // as if nothing had arrived.
            if (count < 0 && errno != EINTR)
                throw std::runtime_error(std::string("Serving failed: ") + std::strerror(errno) + ".");
            for (int i = 0; i < count && !stopRequested; ++i) {
                const uint64_t key = events[i].data.u64;
                if (key == kListenerKey)
                    acceptAll();
                else if (key == kWakeKey)
                    takeAnswers();
                else if (HttpConnection* connection = find(key))
                    connection->onEvent(events[i].events);
            }
            resumePipelined();
            // Erasing waits until the events and resumed connections are done, since their code
            // may still be running inside a connection that has just closed.
            for (const uint64_t key : gone) connections.erase(key);
            gone.clear();
            const auto now = Clock::now();
            if (now >= nextCheck) {
                // A connection that closes here is only queued in gone, so the iteration stays
                // valid; the next turn erases it.
                for (auto& [key, connection] : connections) connection.checkDeadline(now);
                nextCheck = now + kDeadlineCheck;
            }
        }
        workers.finish();  // finishes the answers under way; they are dropped
    }

    HttpConnection* find(uint64_t key) {
        const auto it = connections.find(key);
        return it == connections.end() ? nullptr : &it->second;
    }

    void acceptAll() {
        while (!stopRequested) {
            if (connections.size() >= limits.maxConnections && !evictOneWaiting()) {
                // Only busy connections: leave new ones in the backlog for now.
                control(EPOLL_CTL_MOD, listener.fd(), kListenerKey, 0);
                // The listener is level-triggered: with its interest left on, a waiting client
                // would make every epoll_wait return at once. closing() turns it on again.
                listening = false;
                return;
            }
            FileDescriptor fd(::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd.valid()) return;  // EAGAIN, or a connection that went away before we took it
            const uint64_t key = nextKey++;
            // A socket the loop cannot watch would only wait for its
            // deadline: it is closed here at once.
            if (!control(EPOLL_CTL_ADD, fd.get(), key, EPOLLIN)) continue;
            // The key is passed twice, once for the map and once for the connection, which names
            // itself by it in calls to its host.
            connections.try_emplace(key, key, std::move(fd), *this, handler, limits);
        }
    }

    // The connection waiting longest for its request makes room; slow
    // clients are always among the first to go.
    bool evictOneWaiting() {
        HttpConnection* oldest = nullptr;
        for (auto& [key, connection] : connections)
            if (connection.awaitingRequest() &&
                (oldest == nullptr || connection.waitingSince() < oldest->waitingSince()))
                oldest = &connection;
        if (oldest == nullptr) return false;
        oldest->close();
        return true;
    }

    void takeAnswers() {
        uint64_t count = 0;
        // Reading resets the counter to zero and must come before the swap. An answer posted after
        // the swap then writes to the eventfd again and causes another turn; in the reverse order
        // its wake-up could be swallowed and the answer left lying.
        [[maybe_unused]] const ssize_t ignored = ::read(wakeFd.get(), &count, sizeof count);
        std::vector<std::pair<uint64_t, HttpResponse>> ready;
        {
            std::lock_guard<std::mutex> lock(answersMutex);
            // Swapping keeps the lock short, so workers can post while the loop hands out this
            // batch.
            ready.swap(answers);
        }
        for (auto& [key, response] : ready)
            if (HttpConnection* connection = find(key)) connection->answer(std::move(response));
    }

    void resumePipelined() {
        std::vector<uint64_t> keys;
        // Connections that ask to be resumed again during this pass land in the emptied list and
        // wait for the next turn, so that one client's long pipeline cannot hold up the others.
        keys.swap(resumed);
        for (const uint64_t key : keys)
            if (HttpConnection* connection = find(key)) connection->resume();
    }

    // ConnectionHost
    bool watch(uint64_t key, int fd, Interest interest) override {
        return control(EPOLL_CTL_MOD, fd, key, epollEvents(interest));
    }

    void process(uint64_t key, HttpRequest request) override {
        // The task carries the key instead of a pointer, because the connection may be gone when
        // the answer is ready; takeAnswers() then finds no match and drops it.
        workers.post([this, key, request = std::move(request)]() mutable {
            HttpResponse response;
            try {
                response = handler.handle(std::move(request));
            } catch (...) {
                response = handler.refusal(500, "Internal error.");
            }
            {
                std::lock_guard<std::mutex> lock(answersMutex);
                answers.emplace_back(key, std::move(response));
            }
            wake();
        });
    }

    void resumeLater(uint64_t key) override { resumed.push_back(key); }

    void closing(uint64_t key, int fd) override {
        ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, fd, nullptr);
        // Only queued, because callers such as the deadline check may be iterating over the map.
        gone.push_back(key);
        if (!listening && !stopRequested) {
            control(EPOLL_CTL_MOD, listener.fd(), kListenerKey, EPOLLIN);
            listening = true;
        }
    }

    bool stopping() const override { return stopRequested; }
};

HttpServer::HttpServer(HttpHandler& handler, const std::string& address, int port, HttpServerLimits limits)
    : loop_(std::make_unique<Loop>(handler, address, port, limits)) {}

HttpServer::~HttpServer() = default;

int HttpServer::port() const { return loop_->listener.port(); }

void HttpServer::serve() { loop_->run(); }

void HttpServer::stop() {
    // The flag is set before the wake-up so that the woken loop sees it. It also stays set, so a
    // run() that starts later returns without serving.
    loop_->stopRequested = true;
    loop_->wake();
}

}  // namespace sealserver
