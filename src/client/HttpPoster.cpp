/*
 * Sends binary bodies by POST to one fixed URL and accepts only a 200 answer. The constructor
 * checks the address and puts the lasting options on a handle that later posts reuse. Each post()
 * then takes the mutex, cuts the deadline to the caller's time, attaches body and headers, and
 * lets HttpTransfer::perform run the exchange. The cancel flag stays outside the mutex, so it can
 * be set while a post holds the lock.
 */
#include "client/HttpPoster.h"

#include <curl/curl.h>

#include <algorithm>
#include <optional>

#include "client/CurlPostParts.h"
#include "client/HttpTransfer.h"
#include "client/PeerText.h"
#include "core/Util.h"

namespace {

// The non-zero answer makes libcurl fail the transfer; post() then swaps that error for the
// cancelled one.
int abortWhenCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

}  // namespace

HttpPoster::HttpPoster(std::string url, std::string peer, const TransferLimits& limits)
    : url_(std::move(url)), peer_(std::move(peer)), limits_(limits) {
    // Checked before the handle is created: a constructor that throws gets no destructor call, so
    // a handle made earlier would leak.
    if (!Util::startsWith(url_, "http://") && !Util::startsWith(url_, "https://"))
        throw ProcessingException("The address " + url_ + " of the " + peer_ +
                                  " is not an http:// or https:// URL.");
    handle_ = HttpTransfer::createHandle();
    CURL* curl = static_cast<CURL*>(handle_);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled_);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

HttpPoster::~HttpPoster() { HttpTransfer::destroyHandle(handle_); }

std::vector<uint8_t> HttpPoster::post(const std::string& contentType, const std::vector<uint8_t>& body,
                                      std::chrono::steady_clock::time_point until) {
    // Taken before the flag and the clock are read, so a post that waited its turn notices a
    // cancel and counts the wait against `until`.
    std::lock_guard<std::mutex> lock(mutex_);
    const ProcessingException cancelled(url_ + ": the request was cancelled.");
    if (cancelled_) throw cancelled;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw ProcessingException(url_ + ": no time is left for the request.");
    TransferLimits limits = limits_;
    // The caller's time can only shorten the limit: with a limit of 30 s and 5 s left, the
    // deadline is 5 s.
    limits.deadline = std::min(limits.deadline, left);

    CURL* curl = static_cast<CURL*>(handle_);
    CurlPostParts::OptionsReset reset{curl};
    CurlPostParts::HeaderList headers;
    // The empty "Expect:" removes the header libcurl may add by itself to larger posts, which
    // would make it wait for a 100 answer before sending the body.
    for (const std::string& header : {"Content-Type: " + contentType, std::string("Expect:")}) {
        curl_slist* longer = curl_slist_append(headers.list, header.c_str());
        if (longer == nullptr) throw ProcessingException(url_ + ": cannot build the request headers.");
        headers.list = longer;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The body is binary, so its length must be given: without it libcurl would measure up to the
    // first zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());

    const HttpTransfer::Texts texts{url_ + " could not be reached: ", "", peer_, "The answer of " + url_};
    std::optional<long> status;
    std::vector<uint8_t> answer;
    try {
        answer = HttpTransfer::perform(curl, url_, limits, false, texts, [&](std::optional<long> code) {
            status = code;
            if (code && *code >= 300 && *code <= 399) return HttpTransfer::Next::FollowRedirect;
            return HttpTransfer::Next::Done;
        });
    } catch (const ProcessingException& error) {
        if (cancelled_) throw cancelled;
        throw ProcessingException(PeerText::excerpt(error.what(), 2 * PeerText::kExcerptBytes));
    }
    // An empty status also differs from 200, so an unreadable code ends here as "unknown".
    if (status != 200)
        throw ProcessingException(url_ + " answered with HTTP status " +
                                  (status ? std::to_string(*status) : "unknown") + ".");
    return answer;
}
