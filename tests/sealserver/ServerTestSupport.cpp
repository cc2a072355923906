#include "ServerTestSupport.h"

#include <httplib.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "sealformat/Digest.h"
#include "sealserver/ServerConfig.h"
#include "support/TestSupport.h"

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

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace sealtest
