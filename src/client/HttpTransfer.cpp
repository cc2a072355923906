#include "client/HttpTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <iostream>
#include <mutex>

namespace HttpTransfer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than 1 byte/s for a minute counts as a dead server; the
// deadline catches one that trickles faster than that.
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr std::chrono::milliseconds kClockTolerance(100);

std::mutex trustMutex;
std::string trustFileForTests;

// The body of one response, never longer than `limit`.
struct ResponseBuffer {
    CURL* curl;
    std::vector<uint8_t> bytes;
    std::size_t limit;
    bool overflowed = false;
};

// Refuses the chunk that would pass the limit, which ends the transfer.
// Peak memory stays near one copy of the body: an announced length is
// reserved once; otherwise the buffer doubles in powers of two up to the
// limit, so the last growth copies at most half of it.
size_t writeResponseChunk(char* data, size_t size, size_t count, void* userData) {
    auto* buffer = static_cast<ResponseBuffer*>(userData);
    const std::size_t length = size * count;
    if (length > buffer->limit - buffer->bytes.size()) {
        buffer->overflowed = true;
        return 0;
    }
    if (buffer->bytes.empty()) {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(buffer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && static_cast<uint64_t>(announced) <= buffer->limit)
            buffer->bytes.reserve(static_cast<std::size_t>(announced));
    }
    const std::size_t needed = buffer->bytes.size() + length;
    if (needed > buffer->bytes.capacity())
        buffer->bytes.reserve(std::min(std::bit_ceil(needed), buffer->limit));
    buffer->bytes.insert(buffer->bytes.end(), data, data + length);
    return length;
}

bool hasSchemeNoCase(const std::string& url, const std::string& scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

// The handle outlives the exchange but the buffer does not.
struct WriteTargetReset {
    CURL* curl;
    ~WriteTargetReset() { curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr); }
};

void setTransportOptions(CURL* curl, const TransferLimits& limits, ResponseBuffer& buffer) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeResponseChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
    // Refuses an announced oversized body before reading any of it.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    // Time-outs must not use signals: the desktop calls from worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    std::lock_guard<std::mutex> lock(trustMutex);
    if (!trustFileForTests.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, trustFileForTests.c_str());
}

}  // namespace

void* createHandle() {
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw ProcessingException("Cannot initialize curl.");
    return curl;
}

void destroyHandle(void* handle) { curl_easy_cleanup(static_cast<CURL*>(handle)); }

void checkRedirectTarget(const std::string& from, const std::string& target, const std::string& peer) {
    bool secureTarget = hasSchemeNoCase(target, "https://");
    if (!secureTarget && !hasSchemeNoCase(target, "http://"))
        throw ProcessingException("The " + peer + " redirected to an unsupported address " + target + " .");
    if (hasSchemeNoCase(from, "https://") && !secureTarget)
        throw ProcessingException("The " + peer + " redirected from a secure to an insecure address " +
                                  target + " .");
}

void replaceTrustStoreForTests(const std::string& caFile) {
    std::lock_guard<std::mutex> lock(trustMutex);
    trustFileForTests = caFile;
}

std::vector<uint8_t> perform(void* handle, const std::string& firstUrl, const TransferLimits& limits,
                             bool verbose, const Texts& texts, const CodeRule& rule) {
    CURL* curl = static_cast<CURL*>(handle);
    ResponseBuffer buffer{curl, {}, limits.maxBodyBytes};
    WriteTargetReset reset{curl};
    setTransportOptions(curl, limits, buffer);
    if (verbose) std::cout << "Curl version: " << curl_version() << std::endl;

    const Clock::time_point deadline = Clock::now() + limits.deadline;
    auto deadlinePassed = [&] {
        return ProcessingException(texts.performFailed + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) + ". " +
                                   texts.answer + " was not complete within the deadline of " +
                                   TransferLimits::describeDuration(limits.deadline) + ".");
    };

    std::string url = firstUrl;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    for (int redirects = 0;; ++redirects) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) throw deadlinePassed();
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));

        CURLcode result = curl_easy_perform(curl);
        if (buffer.overflowed || result == CURLE_FILESIZE_EXCEEDED)
            throw ProcessingException(texts.answer + " is larger than the limit of " +
                                      TransferLimits::describeSize(limits.maxBodyBytes) + ".");
        // The connection time-out and the low-speed rule fail the same way,
        // earlier; only the deadline's own expiry gets its message. The
        // library's clock may end the transfer a little before ours.
        if (result == CURLE_OPERATION_TIMEDOUT && Clock::now() + kClockTolerance >= deadline)
            throw deadlinePassed();
        if (result == CURLE_COULDNT_CONNECT)
            throw ConnectionFailedException(texts.performFailed + curl_easy_strerror(result));
        if (result != CURLE_OK) throw ProcessingException(texts.performFailed + curl_easy_strerror(result));
        if (verbose) std::cout << buffer.bytes.size() << texts.bytesRetrieved << std::endl;

        long code = 0;
        std::optional<long> readCode;
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) readCode = code;
        if (rule(readCode) == Next::Done) return std::move(buffer.bytes);

        char* location = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr)
            throw ProcessingException("Cannot retrieve redirection destination.");
        std::string target = location;
        if (redirects == kMaxRedirects)
            throw ProcessingException("Too many redirects: the " + texts.peer + " redirected more than " +
                                      std::to_string(kMaxRedirects) + " times.");
        checkRedirectTarget(url, target, texts.peer);
        if (verbose) std::cout << "Redirected to: " << target << std::endl;
        url = target;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        buffer.bytes.clear();
    }
}

}  // namespace HttpTransfer
