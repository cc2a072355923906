/*
 * Sends one JSON-RPC request at a time over a reusable HTTP client and returns the result member
 * of the answer. The constructor splits the URL into host and path; call then checks transport,
 * status, nesting and shape in that order, and reports each of these failures as JsonRpcError.
 */
#include "sealserver/JsonRpcClient.h"

#include <httplib.h>

#include <mutex>
#include <regex>

#include "core/JsonNesting.h"
#include "core/ProcessingException.h"

namespace sealserver {

// The mutex guards the client and the id counter.
struct JsonRpcClient::Impl {
    std::mutex mutex;
    std::unique_ptr<httplib::Client> client;
    std::string path;
    uint64_t nextId = 1;
};

JsonRpcClient::JsonRpcClient(const std::string& url, std::chrono::seconds timeout)
    : impl_(std::make_unique<Impl>()) {
    static const std::regex form(R"(^(https?://[^/?#\s]+)(/[^?#\s]*)?$)");
    std::smatch match;
    if (!std::regex_match(url, match, form)) throw JsonRpcError("Not an http(s) URL: " + url);
    impl_->client = std::make_unique<httplib::Client>(match[1].str());
    impl_->path = match[2].matched ? match[2].str() : "/";
    impl_->client->set_connection_timeout(timeout);
    impl_->client->set_read_timeout(timeout);
    impl_->client->set_write_timeout(timeout);
    // A redirect is not followed; its 3xx status then fails the check for 200 in call.
    impl_->client->set_follow_location(false);
}

JsonRpcClient::~JsonRpcClient() = default;

nlohmann::json JsonRpcClient::call(const std::string& method, const nlohmann::json& params) {
    // Held for the whole exchange, so a slow answer delays other callers.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const nlohmann::json request = {
        {"jsonrpc", "2.0"}, {"id", impl_->nextId++}, {"method", method}, {"params", params}};
    const auto response = impl_->client->Post(impl_->path, request.dump(), "application/json");
    if (!response) throw JsonRpcError(method + ": " + httplib::to_string(response.error()));
    if (response->status != 200)
        throw JsonRpcError(method + ": HTTP status " + std::to_string(response->status));
    try {
        // Checked before parsing, so an answer this rejects never reaches the parser.
        JsonNesting::require(response->body, method + ": the answer");
    } catch (const ProcessingException& error) {
        throw JsonRpcError(error.what());
    }
    // With exceptions off, a syntax error yields a discarded value.
    const auto answer = nlohmann::json::parse(response->body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        throw JsonRpcError(method + ": the answer is not JSON.");
    if (answer.contains("error")) {
        const auto& error = answer["error"];
        const std::string message =
            error.is_object() && error.contains("message") && error["message"].is_string()
                ? error["message"].get<std::string>()
                : error.dump();
        throw JsonRpcError(method + ": " + message);
    }
    if (!answer.contains("result")) throw JsonRpcError(method + ": the answer has no result.");
    // `answer` is const, and its operator[] must not be used with a missing key; hence the check
    // before.
    return answer["result"];
}

}  // namespace sealserver
