/*
 * Gives tests two ways to talk to the service over loopback, and ways to run it. Ordinary requests
 * go through httplib: call() encodes its parameters with formBody(), hands them to post(), and
 * toReply() turns the result into a Reply. RawConnection works on a bare socket instead and parses
 * answers out of its own buffer, which lives from one read to the next. InProcessServer runs the
 * service on a thread that has to be stopped and joined before the server object goes. configOn()
 * prepares a configuration for either store, and storeArgs() turns one into command line
 * arguments.
 */
#include "ServerTestSupport.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "sealformat/Digest.h"
#include "sealserver/ServerConfig.h"
#include "support/PostgresProcess.h"
#include "support/TestSupport.h"

namespace sealtest {

// The pairs come out in the order of the map's keys: {"b": "2", "a": "x y&z"} gives
// "a=x%20y%26z&b=2". Even a pair with an empty name adds its "=", so an empty body means that no
// pair has been written yet.
std::string formBody(const Params& params) {
    std::string body;
    for (const auto& [name, value] : params) {
        if (!body.empty()) body += '&';
        for (const std::string* part : {&name, &value}) {
            // Taken as unsigned, because a negative char is no valid argument for isalnum and
            // would print as more than two hex digits. The UTF-8 bytes of "é" become %C3%A9.
            for (unsigned char c : *part) {
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                    body += static_cast<char>(c);
                } else {
                    // Room for the percent sign, two digits and the terminating null.
                    char escaped[4];
                    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                    body += escaped;
                }
            }
            if (part == &name) body += '=';
        }
    }
    return body;
}

namespace {

Reply toReply(const httplib::Result& result) {
    Reply reply;
    // With no answer the status stays 0 and the text empty, which is how callers tell a failed
    // exchange from an HTTP error.
    if (!result) return reply;
    reply.status = result->status;
    reply.text = result->body;
    // The last argument turns exceptions off: a body that is not JSON yields a discarded value, so
    // tests can also look at plain text answers.
    reply.json = nlohmann::json::parse(result->body, nullptr, false);
    return reply;
}

}  // namespace

Reply post(int port, const std::string& path, const std::string& body, const std::string& apiKeyHeader,
           const std::string& contentType) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(60));
    httplib::Headers headers;
    if (!apiKeyHeader.empty()) headers.emplace("X-ApiKey", apiKeyHeader);
    return toReply(client.Post(path, headers, body, contentType));
}

Reply request(int port, const std::string& method, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    httplib::Request req;
    req.method = method;
    req.path = path;
    return toReply(client.send(req));
}

Reply call(int port, const std::string& operation, const Params& params, const std::string& apiKeyHeader) {
    return post(port, "/platform/API/v8/" + operation, formBody(params), apiKeyHeader);
}

std::string hashHex(const std::string& text) {
    return sealformat::toHex(sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<std::string> someHashes(size_t count, const std::string& seed) {
    std::vector<std::string> hashes;
    // The index keeps the hashed texts apart: the seed "x" hashes "x/0", "x/1" and so on. The same
    // seed gives the same hashes again, so a test that wants new ones needs another seed.
    for (size_t i = 0; i < count; ++i) hashes.push_back(hashHex(seed + "/" + std::to_string(i)));
    return hashes;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

RawConnection::RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd_.valid() || ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

// The kernel may take only part of the bytes, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL makes a closed peer show up as an error here; otherwise SIGPIPE would end the whole
// test program.
bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Looks in the buffer before it touches the socket, since an earlier read may already have brought
// in this answer. The deadline is fixed once, so an answer that trickles in cannot stretch the
// timeout with each chunk.
Reply RawConnection::readAnswer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t headEnd = buffered_.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            static const std::regex statusLine(R"(^HTTP/1\.1 (\d{3}) )");
            // The leading line break ties the match to the start of a header line, so a field
            // whose name merely ends in "content-length" does not count.
            static const std::regex lengthField(R"(\r\ncontent-length: *(\d+))", std::regex::icase);
            const std::string head = buffered_.substr(0, headEnd + 2);
            std::smatch match;
            // Without a length field the answer ends at its blank line, as an interim "100
            // Continue" does. A body that is delimited in another way is not collected.
            size_t length = 0;
            if (std::regex_search(head, match, lengthField)) length = std::stoul(match[1].str());
            // The four bytes are the blank line's "\r\n\r\n": with the head ending at 40 and a
            // length of 5, the answer is complete at 49 bytes. Until then the loop reads on.
            if (buffered_.size() >= headEnd + 4 + length) {
                Reply reply;
                if (std::regex_search(head, match, statusLine)) reply.status = std::stoi(match[1].str());
                reply.text = buffered_.substr(headEnd + 4, length);
                reply.json = nlohmann::json::parse(reply.text, nullptr, false);
                // Takes out just this answer; bytes of a following one stay for the next call.
                buffered_.erase(0, headEnd + 4 + length);
                return reply;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd poller{fd_.get(), POLLIN, 0};
        // The remaining time is checked first because poll() takes a negative timeout as waiting
        // without limit. On a timeout the partial answer stays in the buffer.
        if (left.count() <= 0 || ::poll(&poller, 1, static_cast<int>(left.count())) <= 0) return {};
        char chunk[65536];
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n <= 0) return {};
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

bool RawConnection::closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd poller{fd_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&poller, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        // An error such as a connection reset counts as closed, just like an orderly end of the
        // stream.
        if (n <= 0) return true;
    }
}

InProcessServer::InProcessServer(const std::filesystem::path& dataDir, const std::string& ethereumRpc,
                                 std::chrono::milliseconds interval)
    : InProcessServer([&] {
          auto config = sealserver::developmentConfig();
          config.dataDir = dataDir;
          config.anchorInterval = interval;
          config.ethereum.rpcUrl = ethereumRpc;
          return config;
      }()) {}

InProcessServer::InProcessServer(sealserver::ServerConfig config) {
    config.port = 0;
    server_ = std::make_unique<sealserver::SealServer>(config);
    // start() hands back the port before the thread begins to serve, so port() is valid as soon as
    // the constructor returns.
    port_ = server_->start();
    thread_ = std::thread([this] { server_->serve(); });
}

InProcessServer::~InProcessServer() { stop(); }

// The order matters: stopping lets serve() return, the join waits for that, and only then may the
// server go, because the thread still uses it. A second call, such as the destructor's after an
// explicit stop, finds no server and returns. anchor() must not be called afterwards.
void InProcessServer::stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

const char* backendName(Backend backend) { return backend == Backend::Sqlite ? "Sqlite" : "Postgresql"; }

std::optional<std::string> unavailable(Backend backend) {
    if (backend == Backend::Sqlite) return std::nullopt;
    return testsupport::PostgresProcess::unavailableReason();
}

sealserver::ServerConfig configOn(Backend backend, const std::filesystem::path& dataDir) {
    auto config = sealserver::developmentConfig();
    config.dataDir = dataDir;
    // An hour is far longer than a test runs, so rounds come from explicit calls.
    config.anchorInterval = std::chrono::hours(1);
    if (backend == Backend::Postgresql) {
        config.store.kind = sealserver::StoreConfig::Kind::Postgresql;
        config.store.conninfo = testsupport::PostgresProcess::shared().createDatabase();
    }
    return config;
}

std::vector<std::string> storeArgs(const sealserver::ServerConfig& config) {
    std::vector<std::string> args = {"--data-dir", config.dataDir.string()};
    if (config.store.kind == sealserver::StoreConfig::Kind::Postgresql)
        args.insert(args.end(), {"--store-conninfo", config.store.conninfo});
    return args;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it gets at least one try even with a timeout of
    // zero. The wait can overrun the timeout by one sleep and the time the condition itself takes.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace sealtest
