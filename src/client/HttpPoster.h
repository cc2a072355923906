#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/TransferLimits.h"
#include "core/ProcessingException.h"

/// POSTs bytes of one content type to one fixed URL and returns the answer's
/// body: for peers that speak a binary protocol over HTTP, such as a
/// time-stamping authority (RFC 3161). Every post is one HttpTransfer
/// exchange, with its deadline, answer cap and redirect rules. Calls from
/// several threads are served one after the other; cancel() may come from
/// any. libcurl stays in the .cpp.
class HttpPoster {
public:
    /// `url` is "http://..." or "https://..."; `peer` names the other side
    /// in messages ("time-stamping authority"). Throws ProcessingException
    /// "The address <url> of the <peer> is not an http:// or https:// URL."
    /// otherwise, or "Cannot initialize curl.".
    HttpPoster(std::string url, std::string peer, const TransferLimits& limits);
    ~HttpPoster();
    HttpPoster(const HttpPoster&) = delete;
    HttpPoster& operator=(const HttpPoster&) = delete;

    /// The body of a 200 answer to `body` sent as `contentType`, ending by
    /// `until` or the limits' deadline, whichever comes first. Throws
    /// ProcessingException, every message starting with the URL:
    /// - "<url> could not be reached: " + the transport's error text, which
    ///   at the deadline goes on "Timeout was reached. The answer of <url>
    ///   was not complete within the deadline of <duration>.";
    /// - "The answer of <url> is larger than the limit of <size>." (the
    ///   message then starts with "The answer of");
    /// - the redirect errors of HttpTransfer::perform;
    /// - "<url> answered with HTTP status <code>." for any status but 200;
    /// - "<url>: no time is left for the request." once `until` has passed;
    /// - "<url>: the request was cancelled." after cancel().
    std::vector<uint8_t> post(const std::string& contentType, const std::vector<uint8_t>& body,
                              std::chrono::steady_clock::time_point until);

    /// Ends a running post within about a second, and every later one at once.
    void cancel() { cancelled_ = true; }

    const std::string& url() const { return url_; }

private:
    std::string url_;
    std::string peer_;
    TransferLimits limits_;
    std::mutex mutex_;        // one post at a time on the handle
    void* handle_ = nullptr;  // CURL*
    std::atomic<bool> cancelled_{false};
};
