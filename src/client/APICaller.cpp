#include "client/APICaller.h"

#include <curl/curl.h>

#include <cctype>
#include <iostream>
#include <memory>
#include <mutex>

#include "client/ProtocolTrace.h"
#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/UIInterface.h"

namespace {

// A server that keeps redirecting must not hang the caller.
constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than 1 byte/s for a minute counts as a dead server.
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 60;

CURL* curlOf(void* handle) { return static_cast<CURL*>(handle); }

size_t writeResponseChunk(char* data, size_t size, size_t count, void* buffer) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(buffer);
    bytes->insert(bytes->end(), data, data + size * count);
    return size * count;
}

std::string escape(CURL* curl, const std::string& text) {
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(curl, text.data(), static_cast<int>(text.size())), &curl_free);
    if (!escaped) throw ProcessingException("Cannot percent-encode a request parameter.");
    return escaped.get();
}

bool hasSchemeNoCase(const std::string& url, const std::string& scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

// Only http(s) targets are followed, and never from https down to http: the
// credential header goes along with every redirected request.
void checkRedirectTarget(const std::string& from, const std::string& target) {
    bool secureTarget = hasSchemeNoCase(target, "https://");
    if (!secureTarget && !hasSchemeNoCase(target, "http://"))
        throw ProcessingException("The service redirected to an unsupported address " + target + " .");
    if (hasSchemeNoCase(from, "https://") && !secureTarget)
        throw ProcessingException("The service redirected from a secure to an insecure address " + target + " .");
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

// The handle outlives a call but its body, header list and response buffer
// do not: detach them however the call ends.
struct CallOptionsReset {
    CURL* curl;
    ~CallOptionsReset() {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    }
};

}  // namespace

APICaller::APICaller(const std::string& serverURL, const std::string& apiKey, const std::string& apiCredential,
                     bool verbose, UIInterface& ui)
    : handle_(nullptr), serverURL_(serverURL), apiKey_(apiKey), apiCredential_(apiCredential), verbose_(verbose) {
    // Line breaks in the credential would let it inject further headers.
    for (const std::string* part : {&apiKey_, &apiCredential_})
        if (part->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw ProcessingException("The API key and credential must not contain line breaks.");
    handle_ = lowLevelCommonInit(ui);
}

APICaller::~APICaller() { curl_easy_cleanup(curlOf(handle_)); }

void* APICaller::lowLevelCommonInit(UIInterface& ui) {
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw ProcessingException("Cannot initialize curl.");
    std::string userAgent = ui.getClientVersion();
    if (std::optional<std::string> id = ui.getAnonymousClientId()) userAgent += "-" + *id;
    if (curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str()) != CURLE_OK) {
        curl_easy_cleanup(curl);
        throw ProcessingException("Cannot set user agent.");
    }
    return curl;
}

std::string APICaller::urlEncode(const std::string& text) { return escape(curlOf(handle_), text); }

nlohmann::json APICaller::call(const std::string& operation, const std::map<std::string, std::string>& parameters) {
    CURL* curl = curlOf(handle_);

    std::string body;
    for (const auto& [name, value] : parameters) {
        if (!body.empty()) body += "&";
        body += escape(curl, name) + "=" + escape(curl, value);
    }
    if (verbose_) std::cout << "POST body: " << body << std::endl;

    CallOptionsReset reset{curl};
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    std::string url = serverURL_ + "/API/v8/" + operation;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    ProtocolTrace::install(curl, verbose_);

    HeaderList headers;
    std::string credentialHeader = "X-ApiKey: " + apiKey_ + " " + apiCredential_;
    headers.list = curl_slist_append(nullptr, credentialHeader.c_str());
    if (headers.list == nullptr) throw ProcessingException("Cannot build the request headers.");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

    std::vector<uint8_t> response;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeResponseChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    // Time-outs must not use signals: the desktop calls from worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (verbose_) std::cout << "Curl version: " << curl_version() << std::endl;

    for (int redirects = 0;; ++redirects) {
        CURLcode result = curl_easy_perform(curl);
        if (result != CURLE_OK)
            throw ProcessingException(std::string("APICaller.curl_easy_perform() failed: ") +
                                      curl_easy_strerror(result));
        if (verbose_) std::cout << response.size() << " bytes retrieved" << std::endl;

        long code = 0;
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
        if (code == 200) break;
        if (code < 300 || code > 399)
            throw ProcessingException("Unexpected response code " + std::to_string(code) + ".");

        char* location = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr)
            throw ProcessingException("Cannot retrieve redirection destination.");
        std::string target = location;
        if (redirects == kMaxRedirects)
            throw ProcessingException("Too many redirects: the service redirected more than " +
                                      std::to_string(kMaxRedirects) + " times.");
        checkRedirectTarget(url, target);
        if (verbose_) std::cout << "Redirected to: " << target << std::endl;
        url = target;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        response.clear();
    }

    // Rejects invalid UTF-8 before anything is shown or parsed; the bytes are
    // then valid UTF-8 and printed as they came, since wide output on a
    // byte-oriented standard output would be lost.
    CryptUtil::decodeUTF8(response);
    std::string text(response.begin(), response.end());
    if (verbose_) std::cout << text << std::endl;
    return nlohmann::json::parse(text);
}
