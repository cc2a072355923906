#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "sealcheck/HttpPost.h"

namespace sealcheck {

/// A JSON-RPC call that gave no result: transport, HTTP, an answer that is
/// not JSON-RPC, or an "error" answer. what() is one line.
class JsonRpcError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// Something that answers JSON-RPC 2.0 calls: the Ethereum node, or a fake.
class JsonRpc {
public:
    virtual ~JsonRpc() = default;
    /// The "result" member of the answer (JSON null included). Throws JsonRpcError.
    virtual nlohmann::json call(const std::string& method, const nlohmann::json& params) = 0;
    /// Where the calls go, for messages.
    virtual std::string endpoint() const = 0;
};

/// JSON-RPC over HTTP POST. Answers from the node are outside input: their
/// size is capped by the HTTP layer and their nesting checked before parsing.
class HttpJsonRpc : public JsonRpc {
public:
    /// Throws HttpError for a URL that is not http(s).
    explicit HttpJsonRpc(const std::string& url, HttpLimits limits = {});

    nlohmann::json call(const std::string& method, const nlohmann::json& params) override;
    std::string endpoint() const override { return http_.url(); }

private:
    HttpPost http_;
    uint64_t nextId_ = 1;
};

}  // namespace sealcheck
