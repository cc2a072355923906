#pragma once

#include <chrono>
#include <cstddef>
#include <string>

/// Bounds on one HTTP exchange of the service client, the downloader or the
/// JSON-RPC client, so that a broken or hostile server can neither hold a
/// caller forever nor make it read without end.
struct TransferLimits {
    /// The service client's and the downloader's defaults (JsonRpcClient has
    /// its own). Well above the largest answer the local service gives (it refuses to
    /// build one past 256 MiB) and above any installer package.
    static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{512} * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultDeadline = std::chrono::minutes(10);

    /// Environment variables read by fromEnvironment().
    static constexpr const char* kDeadlineVariable = "QUORVANTIS_SERVICE_DEADLINE";
    static constexpr const char* kMaxAnswerVariable = "QUORVANTIS_SERVICE_MAX_ANSWER_MIB";

    /// The most bytes one response body may have; reading stops there.
    std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
    /// Time for the whole exchange, redirects included, from the first
    /// connection attempt to the last byte.
    std::chrono::milliseconds deadline = kDefaultDeadline;

    /// The defaults, overridden by QUORVANTIS_SERVICE_DEADLINE (whole
    /// seconds, 1 to 86400) and QUORVANTIS_SERVICE_MAX_ANSWER_MIB (whole MiB,
    /// 1 to 4096) when they are set and not empty. Throws ProcessingException
    /// naming the variable when a value is not such a number.
    static TransferLimits fromEnvironment();
    /// `defaults`, overridden the same way by the variables named here (the
    /// limits of other peers, such as an Ethereum node, have their own).
    static TransferLimits fromEnvironment(TransferLimits defaults, const char* deadlineVariable,
                                          const char* maxAnswerVariable);

    /// "512 MiB" for whole MiB, else "N bytes".
    static std::string describeSize(std::size_t bytes);
    /// "600 seconds" for whole seconds, else "N milliseconds".
    static std::string describeDuration(std::chrono::milliseconds duration);
};
