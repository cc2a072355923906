#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/ProcessingException.h"

/// A JSON-RPC call that gave no result: the node could not be reached or
/// held the call past its deadline, answered too much, with an HTTP error,
/// with something that is not a JSON-RPC answer to this call, or with an
/// "error" member. what() is one line, starting with the method's name;
/// whatever it quotes from the node is cut to a few hundred bytes.
class JsonRpcError : public ProcessingException {
public:
    using ProcessingException::ProcessingException;
};

/// Something that answers JSON-RPC 2.0 calls: an Ethereum node over HTTP
/// (JsonRpcClient), or a fake in tests.
class JsonRpc {
public:
    virtual ~JsonRpc() = default;
    /// The "result" member of the answer (JSON null included). Throws JsonRpcError.
    virtual nlohmann::json call(const std::string& method, const nlohmann::json& params) = 0;
    /// Where the calls go, for messages.
    virtual std::string endpoint() const = 0;
};
