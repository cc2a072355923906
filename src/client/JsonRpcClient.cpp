/*
 * Sends JSON-RPC 2.0 requests as HTTP POSTs to one node and returns the result member of the
 * answer. Both call() overloads end in callWithin(), the timed one after cutting the deadline to
 * the time left. Under the mutex, callWithin() numbers the request, runs it through
 * HttpTransfer::perform on the kept handle and then tests the answer in a fixed order: HTTP
 * status, nesting, JSON object, error member, id, result. A failed test becomes a JsonRpcError,
 * and what it quotes from the node goes through PeerText::excerpt first.
 */
#include "client/JsonRpcClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <optional>

#include "client/CurlPostParts.h"
#include "client/HttpTransfer.h"
#include "client/PeerText.h"
#include "core/JsonNesting.h"
#include "core/Util.h"

namespace {

// A transfer error quotes the url, ours, and at most a redirect target of
// the node's, which the HTTP library bounds but we cut shorter still.
constexpr std::size_t kTransferMessageBytes = 2 * PeerText::kExcerptBytes;

// ": <excerpt>" of what the node sent, or "." when it sent nothing.
std::string quoted(std::string_view text) { return text.empty() ? "." : ": " + PeerText::excerpt(text); }

// The replace handler keeps dump() from throwing on bytes that are not UTF-8, which would hide the
// error being reported.
std::string shownJson(const nlohmann::json& value) {
    return PeerText::excerpt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The error's message when it has one, else the whole member.
std::string errorText(const nlohmann::json& error) {
    // {"code":5,"message":"busy"} gives the text busy; {"code":5}, a message that is not a string,
    // or an error that is no object falls through to the whole value.
    if (error.is_object())
        if (auto message = error.find("message"); message != error.end() && message->is_string())
            return PeerText::excerpt(message->get_ref<const std::string&>());
    return shownJson(error);
}

// Asked by the transfer about once a second: a non-zero answer ends it.
int abortWhenCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

}  // namespace

TransferLimits JsonRpcClient::defaultLimits() {
    TransferLimits limits;
    limits.maxBodyBytes = kDefaultMaxAnswerBytes;
    limits.deadline = kDefaultDeadline;
    return limits;
}

TransferLimits JsonRpcClient::limitsFromEnvironment() {
    return TransferLimits::fromEnvironment(defaultLimits(), kDeadlineVariable, kMaxAnswerVariable);
}

JsonRpcClient::JsonRpcClient(std::string url, const TransferLimits& limits)
    : url_(std::move(url)), limits_(limits) {
    // Comes before createHandle(), since the destructor does not run for a constructor that throws
    // and could not release the handle.
    if (!Util::startsWith(url_, "http://") && !Util::startsWith(url_, "https://"))
        throw JsonRpcError("The node address " + url_ + " is not an http:// or https:// URL.");
    handle_ = HttpTransfer::createHandle();
    // Redirect targets are checked by HttpTransfer; this keeps the first
    // address to the same two protocols.
    curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_XFERINFODATA, &cancelled_);
    curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_NOPROGRESS, 0L);
}

JsonRpcClient::~JsonRpcClient() { HttpTransfer::destroyHandle(handle_); }

nlohmann::json JsonRpcClient::call(const std::string& method, const nlohmann::json& params) {
    return callWithin(method, params, limits_);
}

nlohmann::json JsonRpcClient::call(const std::string& method, const nlohmann::json& params,
                                   std::chrono::steady_clock::time_point until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The cast drops fractions of a millisecond, so 0.9 ms left counts as none and is refused
    // here.
    if (left.count() <= 0) throw JsonRpcError(method + ": no time is left for a call to " + url_ + ".");
    TransferLimits limits = limits_;
    limits.deadline = std::min(limits.deadline, left);
    return callWithin(method, params, limits);
}

nlohmann::json JsonRpcClient::callWithin(const std::string& method, const nlohmann::json& params,
                                         const TransferLimits& limits) {
    // Held for the whole exchange, because the handle's options and nextId_ serve one call at a
    // time.
    std::lock_guard<std::mutex> lock(mutex_);
    CURL* curl = static_cast<CURL*>(handle_);
    const uint64_t id = nextId_++;
    // nlohmann turns a list of pairs that each start with a string into an object: method
    // eth_chainId with id 7 and empty array params is sent as
    // {"id":7,"jsonrpc":"2.0","method":"eth_chainId","params":[]}.
    const std::string request =
        nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
    const std::string prefix = method + ": ";
    const JsonRpcError cancelled(prefix + "the call to " + url_ + " was cancelled.");
    if (cancelled_) throw cancelled;

    CurlPostParts::OptionsReset reset{curl};
    CurlPostParts::HeaderList headers;
    for (const char* header : {"Content-Type: application/json", "Expect:"}) {
        curl_slist* longer = curl_slist_append(headers.list, header);
        if (longer == nullptr) throw JsonRpcError(prefix + "cannot build the request headers.");
        // Stored only after the null test: a failed append leaves the old list as it was, and
        // HeaderList still has to free it.
        headers.list = longer;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    // libcurl keeps this pointer without copying the text, so request must live until perform()
    // has returned.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.c_str());

    const HttpTransfer::Texts texts{url_ + " could not be reached: ", "", "node", "The answer of " + url_};
    std::optional<long> status;
    std::vector<uint8_t> body;
    try {
        body = HttpTransfer::perform(curl, url_, limits, false, texts, [&](std::optional<long> code) {
            // Overwritten by each response, so after a redirect it holds the code of the last one,
            // whose body is the one returned.
            status = code;
            if (code && *code >= 300 && *code <= 399) return HttpTransfer::Next::FollowRedirect;
            return HttpTransfer::Next::Done;
        });
    } catch (const ProcessingException& error) {
        // Whatever the transfer's own error, a cancelled one says so.
        if (cancelled_) throw cancelled;
        throw JsonRpcError(prefix + PeerText::excerpt(error.what(), kTransferMessageBytes));
    }
    // Only a view into body, which must stay unchanged while the checks below read and quote it.
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (status != 200)
        throw JsonRpcError(prefix + url_ + " answered with HTTP status " +
                           (status ? std::to_string(*status) : "unknown") + quoted(text));

    try {
        JsonNesting::require(text, prefix + "the answer");
    } catch (const ProcessingException& error) {
        throw JsonRpcError(error.what());
    }
    // With exceptions off, malformed text gives a discarded value; that is no object, so it meets
    // the same error as valid JSON such as [1].
    const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    if (!answer.is_object())
        throw JsonRpcError(prefix + "the answer is not a JSON-RPC object" + quoted(text));
    // Tested before the id, because JSON-RPC lets a node that could not read the request answer
    // with an error and a null id; the other order would report the id and lose the node's reason.
    if (auto error = answer.find("error"); error != answer.end())
        throw JsonRpcError(prefix + "the node answered with the error " + errorText(*error));
    // Compared as JSON values: for id 7 the number 7 passes, while the string "7" or a missing id
    // is refused.
    if (auto answered = answer.find("id"); answered == answer.end() || *answered != id)
        throw JsonRpcError(prefix + "the answer carries the id " +
                           (answered == answer.end() ? std::string("none") : shownJson(*answered)) +
                           ", not " + std::to_string(id) + ".");
    auto result = answer.find("result");
    // Only a missing member is an error; a result of null is returned like other values.
    if (result == answer.end()) throw JsonRpcError(prefix + "the answer has no result.");
    return *result;
}
