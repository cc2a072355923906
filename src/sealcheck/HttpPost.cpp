/*
 * Sends each request as a blocking libcurl transfer on one easy handle, created in the constructor
 * and reused so that its connection can stay open. Every post sets all its options again, then
 * judges the outcome in a fixed order: size limit, transfer error, HTTP status. Each of these ends
 * in an HttpError, so a returned body belongs to a status 200.
 */
#include "sealcheck/HttpPost.h"

#include <curl/curl.h>

#include <mutex>

#include "core/Util.h"

namespace sealcheck {

namespace {

struct Answer {
    std::string body;
    size_t limit = 0;
    bool overLimit = false;
};

// May run many times per answer, once for each piece that arrives. A body of exactly the limit
// still passes; one byte more stops it before anything is appended.
size_t collect(char* data, size_t size, size_t count, void* context) {
    auto* answer = static_cast<Answer*>(context);
    const size_t bytes = size * count;
    if (answer->body.size() + bytes > answer->limit) {
        answer->overLimit = true;
        return 0;  // makes curl end the transfer
    }
    answer->body.append(data, bytes);
    return bytes;
}

CURL* handleOf(void* handle) { return static_cast<CURL*>(handle); }

}  // namespace

HttpPost::HttpPost(std::string url, HttpLimits limits) : url_(std::move(url)), limits_(limits) {
    if (!Util::startsWith(url_, "http://") && !Util::startsWith(url_, "https://"))
        throw HttpError("The node address " + url_ + " is not an http:// or https:// URL.");
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
    if (handle_ == nullptr) throw HttpError("Cannot set up an HTTP client.");
}

HttpPost::~HttpPost() { curl_easy_cleanup(handleOf(handle_)); }

std::string HttpPost::post(const std::string& jsonBody) {
    CURL* curl = handleOf(handle_);
    Answer answer;
    answer.limit = limits_.maxAnswerBytes;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect therefore comes back as its own 3xx status and fails the check for 200 below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.totalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl keeps only the pointer, so jsonBody must stay alive until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, jsonBody.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(jsonBody.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(curl);
    // The handle outlives this call and must not keep pointing at the freed list.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    // Tested before the curl code, because a transfer stopped by collect also fails there, with a
    // less telling write error.
    if (answer.overLimit)
        throw HttpError("the answer of " + url_ + " is larger than " +
                        std::to_string(limits_.maxAnswerBytes) + " bytes");
    if (code != CURLE_OK) throw HttpError(url_ + " could not be reached: " + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw HttpError(url_ + " answered with HTTP status " + std::to_string(status));
    return std::move(answer.body);
}

}  // namespace sealcheck
