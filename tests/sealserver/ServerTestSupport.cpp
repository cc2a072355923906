#include "ServerTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "sealformat/Digest.h"
#include "sealserver/ServerConfig.h"
#include "support/TestSupport.h"

extern char** environ;

namespace sealtest {

std::string formBody(const Params& params) {
    std::string body;
    for (const auto& [name, value] : params) {
        if (!body.empty()) body += '&';
        for (const std::string* part : {&name, &value}) {
            for (unsigned char c : *part) {
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                    body += static_cast<char>(c);
                } else {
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
    if (!result) return reply;
    reply.status = result->status;
    reply.text = result->body;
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
    for (size_t i = 0; i < count; ++i) hashes.push_back(hashHex(seed + "/" + std::to_string(i)));
    return hashes;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

InProcessServer::InProcessServer(const std::filesystem::path& dataDir, const std::string& ethereumRpc,
                                 std::chrono::milliseconds interval) {
    auto config = sealserver::developmentConfig();
    config.dataDir = dataDir;
    config.port = 0;
    config.anchorInterval = interval;
    config.ethereum.rpcUrl = ethereumRpc;
    server_ = std::make_unique<sealserver::SealServer>(config);
    port_ = server_->start();
    thread_ = std::thread([this] { server_->serve(); });
}

InProcessServer::~InProcessServer() { stop(); }

void InProcessServer::stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& errorFile) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> store{program.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
    }
    outFd_ = out[0];
}

ChildProcess::~ChildProcess() {
    if (!finished_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (outFd_ >= 0) close(outFd_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{outFd_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(outFd_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

void ChildProcess::signal(int signalNumber) { ::kill(pid_, signalNumber); }

int ChildProcess::wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) < 0) return -1;
    finished_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::pair<std::unique_ptr<ChildProcess>, int> startServerProcess(const std::vector<std::string>& args,
                                                                 const std::filesystem::path& errorFile) {
    auto child = std::make_unique<ChildProcess>(testsupport::binPath("quorvantis-sealserver"), args, errorFile);
    static const std::regex listening(R"(^listening on 127\.0\.0\.1:(\d+)$)");
    const auto line = child->readLine(std::chrono::seconds(30));
    std::smatch match;
    if (!line || !std::regex_match(*line, match, listening))
        throw std::runtime_error("the service did not report its port: " + line.value_or("(nothing)"));
    return {std::move(child), std::stoi(match[1].str())};
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace sealtest
