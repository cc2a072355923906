// The service against clients that do not play by the rules: raw requests no
// HTTP library sends, slow and stalled clients, a second service on the port.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>

#include "ServerTestSupport.h"
#include "core/Util.h"
#include "sealserver/http/HttpServer.h"
#include "support/TestSupport.h"

using namespace sealtest;
using namespace std::chrono_literals;

namespace {

const std::string kAuth = "X-ApiKey: " + kKeyA + " " + kCredentialA + "\r\n";
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

// A POST with a Content-Length body and the given extra header lines.
std::string rawPost(const std::string& path, const std::string& body,
                    const std::string& fields = kAuth + kForm) {
    // The length is computed from the body, so requests built here can be strung together on one
    // connection.
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string registerBody(const std::string& seed) { return "hashes=" + hashHex(seed); }

// `body` in two chunks, sizes in hex.
std::string chunked(const std::string& body) {
    // Splits after five bytes: "hashes=1" becomes a chunk of 5, "hashe", and one of 3, "s=1", then
    // the closing 0. The body must be longer than five bytes, since an empty second chunk would
    // itself read as the end.
    std::string out;
    for (const std::string& chunk : {body.substr(0, 5), body.substr(5)}) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", chunk.size());
        out += std::string(size) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The epoll_ctl below refuses one operation on the server's end of every
// connection from this address, as a kernel short of memory would.
constexpr const char* kRefusedPeer = "127.0.0.2";
// Atomic because the test sets it while the server's threads call epoll_ctl. No epoll operation
// has the value 0, so 0 refuses nothing.
std::atomic<int> refusedOperation{0};    // EPOLL_CTL_ADD or EPOLL_CTL_MOD; 0: none
std::atomic<uint32_t> refusedEvents{0};  // for EPOLL_CTL_MOD: the events asked for

// Identifies a connection by its client's address. For a descriptor that is not a connected socket
// getpeername fails, so a listening socket is never taken for a refused one.
bool fromRefusedPeer(int fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
           peer.sin_addr.s_addr == ::inet_addr(kRefusedPeer);
}

}  // namespace

// Takes the place of the C library's for the whole test program; passes every
// call on unless a test has armed a refusal.
extern "C" int epoll_ctl(int epollFd, int operation, int fd, epoll_event* event) noexcept {
    using Real = int (*)(int, int, int, epoll_event*);
    // RTLD_NEXT finds the next definition after this one, the C library's; calling epoll_ctl by
    // name here would recurse forever. The static looks it up once.
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "epoll_ctl"));
    // An armed EPOLL_CTL_ADD is refused whatever its events, an EPOLL_CTL_MOD just when its events
    // match exactly. That lets a test pick a single step in a connection's life. The peer is
    // looked up last, so calls that match no armed refusal cost no extra system call.
    if (operation == refusedOperation &&
        (operation == EPOLL_CTL_ADD || (event != nullptr && event->events == refusedEvents)) &&
        fromRefusedPeer(fd)) {
        // The caller sees what a real failure looks like: -1 with errno set.
        errno = ENOMEM;
        return -1;
    }
    return real(epollFd, operation, fd, event);
}

namespace {

// Answers "ok", or 32 MiB for /large, far more than the sockets hold.
class RecordingHandler : public sealserver::HttpHandler {
public:
    // Has to exceed what both sockets can buffer, so that the server is left waiting for room to
    // write.
    static constexpr size_t kLargeAnswer = 32 * 1024 * 1024;

    // An empty result turns nothing away, so requests go on to handle().
    std::optional<sealserver::HttpResponse> screen(const sealserver::HttpRequest&) override {
        return std::nullopt;
    }
    sealserver::HttpResponse handle(sealserver::HttpRequest request) override {
        sealserver::HttpResponse response;
        response.contentType = "text/plain";
        response.body = request.path == "/large" ? std::string(kLargeAnswer, 'x') : "ok";
        // The answer is built before the lock is taken, so filling 32 MiB does not hold up other
        // requests.
        std::lock_guard lock(mutex_);
        handled_.insert(request.path);
        return response;
    }
    void answered(const sealserver::HttpRequest&, const sealserver::HttpResponse&,
                  std::chrono::milliseconds) override {}
    // Passes the server's own status and message through as a plain body.
    sealserver::HttpResponse refusal(int status, const std::string& message) override {
        sealserver::HttpResponse response;
        response.status = status;
        response.body = message;
        return response;
    }
    // Tells whether handle() has run for this path, whether or not its answer was delivered.
    bool handled(const std::string& path) {
        std::lock_guard lock(mutex_);
        return handled_.count(path) > 0;
    }

private:
    std::mutex mutex_;
    std::set<std::string> handled_;
};

// What a client from kRefusedPeer got for `request` before the server closed
// the connection; reading starts after `readAfter`. Empty optional: still
// open after `within`.
std::optional<std::string> sendFromRefusedPeer(int port, const std::string& request,
                                               std::chrono::milliseconds readAfter,
                                               std::chrono::milliseconds within) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ::inet_addr(kRefusedPeer);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting fixes the source address that fromRefusedPeer() looks for. The
    // local port stays 0, so the system picks a free one.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        throw std::runtime_error("cannot connect from " + std::string(kRefusedPeer));
    // The time spent in readAfter counts against this limit too.
    const auto deadline = std::chrono::steady_clock::now() + within;
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(readAfter);
    std::string received;
    for (;;) {
        // Worked out anew in each round, so a server that keeps sending small pieces cannot
        // stretch the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd poller{fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&poller, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        // Both a close and a reset return what had arrived, possibly an empty string. That differs
        // from the empty optional, which means that time ran out.
        if (n <= 0) return received;  // closed, or reset
        received.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace

TEST(HttpServer, RawRequestsGetAClearAnswerAndEveryAnswerIsLogged) {
    testsupport::ScratchDir dir;
    const auto log = dir / "log.txt";
    auto [child, port] = startServerProcess({"--port", "0", "--data-dir", (dir / "data").string()}, log);
    // Carries a valid hash, so the content type is the reason for refusing it.
    const std::string multipart =
        "--b\r\nContent-Disposition: form-data; name=\"hashes\"\r\n\r\n" + hashHex("m") + "\r\n--b--\r\n";
    // The rows with two statuses send both requests in one write and expect both answers in order.
    // In the last one the 401 must leave the connection usable, with the refused body skipped, or
    // the second request would be misread.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<int> statuses;  // answers in order; a 4xx carries a JSON error
    } cases[] = {
        {"multipart form",
         rawPost("/platform/API/v8/register", multipart,
                 kAuth + "Content-Type: multipart/form-data; boundary=b\r\n"),
         {415}},
        {"echoed input that is not UTF-8",
         rawPost("/platform/API/v8/register", registerBody("u") + "&mode=%FF%FE%C3"),
         {400}},
        {"unknown id that is not UTF-8",
         rawPost("/platform/API/v8/getseal", "retrievalIds=s%C3%28%FF"),
         {404}},
        {"length and chunked",
         "POST /platform/API/v8/register HTTP/1.1\r\n" + kAuth + kForm +
             "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         {400}},
        {"length not a number",
         "POST /platform/API/v8/register HTTP/1.1\r\nContent-Length: 12x\r\n\r\n",
         {400}},
        {"request line of garbage", "HELLO\r\n\r\n", {400}},
        {"path with raw bytes", "GET /platform/\xFF\xFE HTTP/1.1\r\n\r\n", {404}},
        {"unknown HTTP version", "GET / HTTP/3.0\r\n\r\n", {400}},
        {"head too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", {431}},
        {"chunked body",
         "POST /platform/API/v8/register HTTP/1.1\r\n" + kAuth + kForm +
             "Transfer-Encoding: chunked\r\n\r\n" + chunked(registerBody("chunked")),
         {200}},
        {"server URL with a trailing slash",
         rawPost("/platform//API/v8/register", registerBody("slash")),
         {200}},
        {"verify with one seal object",
         rawPost("/platform/API/v8/verify", "verifyDocHashes=" + std::string(64, '1') + "&seals=%7B%7D"),
         {200}},
        {"two requests in one go",
         rawPost("/platform/API/v8/register", registerBody("p1")) +
             rawPost("/platform/API/v8/register", registerBody("p2")),
         {200, 200}},
        {"refused without credentials, then served",
         rawPost("/platform/API/v8/register", registerBody("n"), kForm) +
             rawPost("/platform/API/v8/register", registerBody("y")),
         {401, 200}},
    };
    size_t answers = 0;
    for (const auto& c : cases) {
        RawConnection connection(port);
        connection.send(c.bytes);
        for (const int expected : c.statuses) {
            const auto reply = connection.readAnswer();
            EXPECT_EQ(reply.status, expected) << c.what << ": " << reply.text.substr(0, 200);
            if (expected >= 400) {
                EXPECT_TRUE(reply.json.is_object() && reply.json.contains("error"))
                    << c.what << ": " << reply.text;
            }
            ++answers;
        }
    }
    // The service is stopped and waited for before its log is read, so that the log is finished
    // when the lines are counted.
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(), 0);
    const std::string text = Util::readFileAsText(log);
    // Matches the end of a line: a time ending in Z, two words, a three-digit status, further text
    // and a duration in ms. A dot does not match a line break here, so one match cannot run over
    // two lines.
    static const std::regex answerLine(R"(Z \S+ \S+ \d{3} .* \d+ ms\n)");
    EXPECT_EQ(static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), answerLine),
                                                std::sregex_iterator())),
              answers)
        << text;
    // The byte 0xFF was sent both raw in a path and as %FF in forms, and must not reach the log in
    // either case.
    EXPECT_EQ(text.find('\xFF'), std::string::npos) << "the log holds raw input";
}

TEST(HttpServer, ClientsWaitingForContinueAreAnsweredBeforeTheirBody) {
    testsupport::ScratchDir dir;
    InProcessServer server(dir.path());
    const std::string body = registerBody("continue");
    // Left without the blank line that ends a head, so that each client below can add credentials
    // or not.
    const std::string head = "POST /platform/API/v8/register HTTP/1.1\r\nExpect: 100-continue\r\n" + kForm +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n";
    {
        RawConnection connection(server.port());
        connection.send(head + kAuth + "\r\n");
        EXPECT_EQ(connection.readAnswer().status, 100);
        connection.send(body);
        EXPECT_EQ(connection.readAnswer().status, 200);
    }
    {
        // Without credentials the final 401 must come in place of the 100. The announced body is
        // never sent, and the server is expected to close the connection.
        RawConnection refused(server.port());
        refused.send(head + "\r\n");
        EXPECT_EQ(refused.readAnswer().status, 401);
        EXPECT_TRUE(refused.closedWithin(10s));
    }
}

TEST(HttpServer, ANormalRequestIsAnsweredPromptlyWhileSixteenSlowClientsAreConnected) {
    testsupport::ScratchDir dir;
    auto [child, port] = startServerProcess({"--port", "0", "--data-dir", dir.path().string()});
    // Each slow client has begun a request and sends one more byte now and then.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port));
        slow.back()->send("POST /platform/API/v8/register HTTP/1.1\r\n");
    }
    // Tells the trickling thread to stop early; without it the 20 rounds of 250 ms would last
    // about five seconds.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int round = 0; round < 20 && !done; ++round) {
            // Each byte lengthens a header line that never ends, so these heads stay incomplete.
            for (auto& connection : slow) connection->send("X");
            std::this_thread::sleep_for(250ms);
        }
    });
    for (int i = 0; i < 3; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const auto reply = call(port, "register", {{"hashes", hashHex("prompt" + std::to_string(i))}});
        EXPECT_EQ(reply.status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "request " << i;
    }
    done = true;
    // The thread uses the slow connections, so it has to end before they are destroyed.
    trickle.join();
}

TEST(HttpServer, SlowAndIdleClientsAreCutOffAtTheirDeadlines) {
    testsupport::ScratchDir dir;
    auto config = sealserver::developmentConfig();
    config.dataDir = dir.path();
    config.anchorInterval = std::chrono::hours(1);
    // One second here against ten on the client's side, so a close seen below comes from the
    // server's deadline and not from the test giving up.
    config.http.headTimeout = 1s;
    config.http.bodyTimeout = 1s;
    config.http.minBytesPerSecond = 1024 * 1024;  // a trickle earns no extra time
    InProcessServer server(config);
    // A trickling body sends about 10 bytes a second, so its 1000 bytes would need some 100
    // seconds and the deadline must come first. A connection that sent nothing is closed without
    // an answer, as there is no request to answer.
    const struct {
        const char* what;
        std::string start;  // sent at once
        bool trickles;      // then one byte every 100 ms
        int status;         // the answer before the close; 0: closed without one
    } cases[] = {
        {"head sent slowly", "POST /platform/API/v8/register HTTP/1.1\r\n", true, 408},
        {"body sent slowly",
         "POST /platform/API/v8/register HTTP/1.1\r\n" + kAuth + kForm + "Content-Length: 1000\r\n\r\n", true,
         408},
        {"connected, then silent", "", false, 0},
        {"silent after an answer", rawPost("/platform/API/v8/register", registerBody("idle")), false, 200},
    };
    for (const auto& c : cases) {
        RawConnection connection(server.port());
        connection.send(c.start);
        Reply reply;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // A trickling client alternates one byte with a read of 100 ms, where status 0 means that
        // no answer has come yet. The others read once, for up to 10 seconds.
        while (reply.status == 0 && std::chrono::steady_clock::now() < deadline) {
            // A failed send means the connection is gone, so there is nothing more to wait for.
            if (c.trickles && !connection.send("X")) break;
            reply = connection.readAnswer(c.trickles ? 100ms : 10s);
            if (!c.trickles) break;
        }
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_TRUE(connection.closedWithin(10s)) << c.what;
    }
    EXPECT_EQ(call(server.port(), "register", {{"hashes", hashHex("still serving")}}).status, 200);
}

TEST(HttpServer, ASecondServiceOnATakenPortExitsNamingTheAddress) {
    testsupport::ScratchDir dir;
    // Port 0 lets the system choose a free port, which the second service is then told to use.
    auto [first, port] = startServerProcess({"--port", "0", "--data-dir", (dir / "first").string()});
    const auto log = dir / "second.log";
    testsupport::PipedProcess second(
        testsupport::binPath("quorvantis-sealserver"),
        {"--port", std::to_string(port), "--data-dir", (dir / "second").string()}, log);
    // A service that starts prints a line; one that fails to listen exits, and the read ends
    // empty.
    const auto line = second.readLine(30s);
    EXPECT_FALSE(line) << "the second service started: " << *line;
    // Should it start after all, it is killed so that the wait below cannot hang.
    if (line) second.signal(SIGKILL);
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(Util::readFileAsText(log).find("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": "),
              std::string::npos)
        << Util::readFileAsText(log);
    EXPECT_EQ(call(port, "register", {{"hashes", hashHex("first still serves")}}).status, 200);
}

// Each step at which the loop cannot watch a connection's socket: that
// connection is closed at once, long before any deadline, no answer is made
// for a request it could not deliver, and the other clients are served on.
TEST(HttpServer, AConnectionEpollCannotWatchIsClosedAtOnceWhileOthersAreServed) {
    RecordingHandler handler;
    sealserver::HttpServerLimits limits;
    // Far beyond the 10 seconds a client waits, so no timeout can account for a close seen in this
    // test.
    limits.headTimeout = limits.bodyTimeout = limits.writeTimeout = 60s;
    sealserver::HttpServer server(handler, "127.0.0.1", 0, limits);
    std::thread serving([&] { server.serve(); });
    RawConnection other(server.port());                       // keep-alive, open throughout
    enum class Gets { Nothing, PartOfTheAnswer, TheAnswer };  // before the close
    // The rows follow a connection through its life, each naming the epoll_ctl call to refuse:
    // adding the socket, then changing its events to none, to EPOLLOUT or to EPOLLIN. A request
    // counts as handled from the third row on, because there the refusal comes after the handler
    // has run.
    const struct {
        const char* when;
        int operation;
        uint32_t events;
        std::string path;
        bool handled;  // the request reached the handler
        Gets gets;
    } cases[] = {
        {"accepting it", EPOLL_CTL_ADD, 0, "/accepted", false, Gets::Nothing},
        {"handing its request to a worker", EPOLL_CTL_MOD, 0, "/handed", false, Gets::Nothing},
        {"waiting for room for its answer", EPOLL_CTL_MOD, EPOLLOUT, "/large", true, Gets::PartOfTheAnswer},
        {"waiting for its next request", EPOLL_CTL_MOD, EPOLLIN, "/next", true, Gets::TheAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        // The events are stored before the operation, since it is the operation that arms the
        // refusal; the other way round it could briefly act on the previous row's events.
        refusedEvents = c.events;
        refusedOperation = c.operation;
        // The large answer's client lets the sockets fill up before it reads.
        const auto received = sendFromRefusedPeer(server.port(), "GET " + c.path + " HTTP/1.1\r\n\r\n",
                                                  c.gets == Gets::PartOfTheAnswer ? 500ms : 0ms, 10s);
        refusedOperation = 0;
        EXPECT_TRUE(received) << "still open";
        // A missing result goes to the first case, where value_or copes with it; the other cases
        // read through the optional.
        switch (received ? c.gets : Gets::Nothing) {
            case Gets::Nothing:
                EXPECT_EQ(received.value_or(""), "");
                break;
            case Gets::PartOfTheAnswer:
                EXPECT_TRUE(received->starts_with("HTTP/1.1 200 OK\r\n"));
                // Even with its head counted in, what arrived must be smaller than the body alone,
                // so the answer was cut short.
                EXPECT_LT(received->size(), RecordingHandler::kLargeAnswer);
                break;
            case Gets::TheAnswer:
                EXPECT_TRUE(received->starts_with("HTTP/1.1 200 OK\r\n") && received->ends_with("\r\n\r\nok"))
                    << *received;
                break;
        }
        // Checks a connection opened before the refusals and a new one, since a failure on one
        // socket must not disturb either.
        EXPECT_TRUE(other.send("GET /other HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(other.readAnswer().status, 200);
        RawConnection fresh(server.port());
        fresh.send("GET /fresh HTTP/1.1\r\n\r\n");
        EXPECT_EQ(fresh.readAnswer().status, 200);
    }
    server.stop();
    // The checks above are EXPECTs, which do not leave the test early; returning with this thread
    // still joinable would end the whole program.
    serving.join();  // every request handed to a worker has been handled now
    for (const auto& c : cases) EXPECT_EQ(handler.handled(c.path), c.handled) << c.when;
}
