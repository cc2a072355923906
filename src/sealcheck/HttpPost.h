#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace sealcheck {

/// A request that got no usable answer: no connection, a timeout, a status
/// other than 200, or an answer past the size limit. what() is one line.
class HttpError : public std::runtime_error {
    using runtime_error::runtime_error;
};

struct HttpLimits {
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds totalTimeout{30'000};  // the whole exchange
    size_t maxAnswerBytes = 8u << 20;
};

/// POSTs JSON to one http(s) URL over libcurl, keeping the connection for
/// the next request. Redirects are not followed and no other protocol is
/// spoken. One request at a time per object.
class HttpPost {
public:
    /// Throws HttpError when `url` is not http:// or https://.
    explicit HttpPost(std::string url, HttpLimits limits = {});
    ~HttpPost();
    HttpPost(const HttpPost&) = delete;
    HttpPost& operator=(const HttpPost&) = delete;

    /// The answer's body. Throws HttpError.
    std::string post(const std::string& jsonBody);

    const std::string& url() const { return url_; }

private:
    std::string url_;
    HttpLimits limits_;
    void* handle_ = nullptr;  // CURL*, kept out of this header
};

}  // namespace sealcheck
