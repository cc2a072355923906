/*
 * Wraps a method and its parameters in a JSON-RPC 2.0 request, posts it, and takes the answer
 * apart step by step. Failures of the transport and of the nesting check are turned into
 * JsonRpcError, so callers can handle them like an error reported by the node.
 */
#include "sealcheck/JsonRpc.h"

#include "core/JsonNesting.h"
#include "core/ProcessingException.h"

namespace sealcheck {

HttpJsonRpc::HttpJsonRpc(const std::string& url, HttpLimits limits) : http_(url, limits) {}

nlohmann::json HttpJsonRpc::call(const std::string& method, const nlohmann::json& params) {
    const nlohmann::json request = {
        {"jsonrpc", "2.0"}, {"id", nextId_++}, {"method", method}, {"params", params}};
    std::string body;
    try {
        body = http_.post(request.dump());
    } catch (const HttpError& error) {
        throw JsonRpcError(method + ": " + error.what());
    }
    try {
        JsonNesting::require(body, "The answer to " + method);
    } catch (const ProcessingException& error) {
        throw JsonRpcError(error.what());
    }
    // With exceptions off, broken text parses to a discarded value, which is no object and so
    // fails the next test too.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object()) throw JsonRpcError(method + ": the answer is not a JSON-RPC object.");
    if (auto error = answer.find("error"); error != answer.end()) {
        // Uses the error's "message" when it is a string, otherwise the whole error as JSON; the
        // text is cut to 200 bytes below.
        const auto message = error->is_object() ? error->find("message") : error->end();
        const std::string text = message != error->end() && message->is_string()
                                     ? message->get<std::string>()
                                     : error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        throw JsonRpcError(method + ": the node answered with the error " + text.substr(0, 200));
    }
    auto result = answer.find("result");
    if (result == answer.end()) throw JsonRpcError(method + ": the answer has no result.");
    return *result;
}

}  // namespace sealcheck
