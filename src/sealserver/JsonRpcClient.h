#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace sealserver {

/// A JSON-RPC call that failed: transport, HTTP status or an "error" answer.
class JsonRpcError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// JSON-RPC 2.0 over HTTP(S) POST to one fixed URL.
class JsonRpcClient {
public:
    /// `url` is "http://host:port/path" or "https://..."; throws JsonRpcError
    /// when it is not of that form.
    explicit JsonRpcClient(const std::string& url, std::chrono::seconds timeout = std::chrono::seconds(30));
    ~JsonRpcClient();
    JsonRpcClient(const JsonRpcClient&) = delete;
    JsonRpcClient& operator=(const JsonRpcClient&) = delete;

    /// The "result" member of the answer. Throws JsonRpcError.
    nlohmann::json call(const std::string& method, const nlohmann::json& params);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sealserver
