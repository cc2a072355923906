#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "client/JsonRpc.h"
#include "client/TransferLimits.h"

/// JSON-RPC 2.0 over HTTP(S) POST to one fixed URL: the one client of the
/// offline checker and of the sealing service for an Ethereum node. Every
/// call is one HttpTransfer exchange, with its deadline, answer cap and
/// redirect rules (at most 10, only to http or https addresses, never from
/// https down to http), and the answer's nesting is checked before it is
/// parsed. The connection is kept for the next call. Calls from several
/// threads are served one after the other. libcurl stays in the .cpp.
class JsonRpcClient : public JsonRpc {
public:
    /// A node's answers are small (a block without its transactions is a few
    /// KiB), and a healthy node answers within a second.
    static constexpr std::size_t kDefaultMaxAnswerBytes = std::size_t{4} * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultDeadline = std::chrono::seconds(30);

    /// Environment variables read by limitsFromEnvironment().
    static constexpr const char* kDeadlineVariable = "QUORVANTIS_NODE_DEADLINE";
    static constexpr const char* kMaxAnswerVariable = "QUORVANTIS_NODE_MAX_ANSWER_MIB";

    /// 4 MiB and 30 seconds.
    static TransferLimits defaultLimits();
    /// The defaults, overridden by QUORVANTIS_NODE_DEADLINE (whole seconds, 1
    /// to 86400) and QUORVANTIS_NODE_MAX_ANSWER_MIB (whole MiB, 1 to 4096)
    /// when they are set and not empty. Throws ProcessingException naming the
    /// variable when a value is not such a number.
    static TransferLimits limitsFromEnvironment();

    /// `url` is "http://..." or "https://...". Throws JsonRpcError "The node
    /// address <url> is not an http:// or https:// URL." otherwise, and
    /// ProcessingException "Cannot initialize curl." when no handle can be had.
    explicit JsonRpcClient(std::string url, const TransferLimits& limits = defaultLimits());
    ~JsonRpcClient() override;
    JsonRpcClient(const JsonRpcClient&) = delete;
    JsonRpcClient& operator=(const JsonRpcClient&) = delete;

    /// Sends {"jsonrpc":"2.0","id":<n>,"method":...,"params":...} (n counts
    /// up from 1) and returns the answer's "result" member, JSON null
    /// included. Throws JsonRpcError, its message "<method>: " followed by:
    /// - "<url> could not be reached: " + the transport's error text, which
    ///   at the deadline goes on "Timeout was reached. The answer of <url> was
    ///   not complete within the deadline of <duration>.";
    /// - "The answer of <url> is larger than the limit of <size>.";
    /// - the redirect errors of HttpTransfer::perform, the peer being "node";
    /// - "<url> answered with HTTP status <code>: <body>" for a status other
    ///   than 200 and the redirects;
    /// - "the answer is nested more than 512 levels deep.";
    /// - "the answer is not a JSON-RPC object: <body>";
    /// - "the node answered with the error <message>" for an "error" member
    ///   (its "message" when that is a string, else the member itself);
    /// - "the answer carries the id <id>, not <n>.";
    /// - "the answer has no result.".
    /// Whatever is quoted from the node is a PeerText excerpt; an empty body
    /// is quoted as "." instead of ": ".
    nlohmann::json call(const std::string& method, const nlohmann::json& params) override;
    /// The same, ending by `until` when that comes before the call's own
    /// deadline (the deadline error then names the shorter duration); for a
    /// caller whose several calls share one deadline. Throws JsonRpcError
    /// "<method>: no time is left for a call to <url>." once `until` has passed.
    nlohmann::json call(const std::string& method, const nlohmann::json& params,
                        std::chrono::steady_clock::time_point until);

    /// From any thread: ends a running call within about a second, and every
    /// later one at once, with JsonRpcError "<method>: the call to <url> was
    /// cancelled.". For an owner that stops while a call may hang.
    void cancel() { cancelled_ = true; }

    std::string endpoint() const override { return url_; }

private:
    nlohmann::json callWithin(const std::string& method, const nlohmann::json& params,
                              const TransferLimits& limits);

    std::string url_;
    TransferLimits limits_;
    std::mutex mutex_;        // one call at a time on the handle
    void* handle_ = nullptr;  // CURL*
    uint64_t nextId_ = 1;
    std::atomic<bool> cancelled_{false};
};
