#include "client/APICaller.h"

#include <curl/curl.h>

#include <iostream>
#include <memory>

#include "client/CurlPostParts.h"
#include "client/HttpTransfer.h"
#include "client/ProtocolTrace.h"
#include "client/ServiceStatusError.h"
#include "core/CryptUtil.h"
#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "core/UIInterface.h"

namespace {

CURL* curlOf(void* handle) { return static_cast<CURL*>(handle); }

std::string escape(CURL* curl, const std::string& text) {
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(curl, text.data(), static_cast<int>(text.size())), &curl_free);
    if (!escaped) throw ProcessingException("Cannot percent-encode a request parameter.");
    return escaped.get();
}

// Appends `text` percent-encoded as curl_easy_escape does (everything but
// letters, digits and "-._~"), without its intermediate copies: the hashes
// of a large registration are megabytes long.
void appendEscaped(std::string& body, const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            body.push_back(c);
        } else {
            body.push_back('%');
            body.push_back(kDigits[byte >> 4]);
            body.push_back(kDigits[byte & 0xf]);
        }
    }
}

// The service's own words in an error answer: the "error" member of a JSON
// object, else the first line of the body; short and printable.
std::string serviceErrorText(const std::vector<uint8_t>& body) {
    constexpr std::size_t kMaxLength = 300;
    std::string text(body.begin(), body.end());
    // Only a flat object is looked into: an error answer is no place for nesting.
    const nlohmann::json answer =
        JsonNesting::depthOf(text, 2) <= 1 ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
        text = answer["error"].get<std::string>();
    else
        text = text.substr(0, text.find('\n'));
    std::string printable;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) printable.push_back(c);
    if (printable.size() > kMaxLength) printable = printable.substr(0, kMaxLength) + "...";
    return printable;
}

}  // namespace

APICaller::APICaller(const std::string& serverURL, const std::string& apiKey,
                     const std::string& apiCredential, bool verbose, UIInterface& ui)
    : handle_(nullptr),
      serverURL_(serverURL),
      apiKey_(apiKey),
      apiCredential_(apiCredential),
      verbose_(verbose) {
    // Line breaks in the credential would let it inject further headers.
    for (const std::string* part : {&apiKey_, &apiCredential_})
        if (part->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw ProcessingException("The API key and credential must not contain line breaks.");
    handle_ = lowLevelCommonInit(ui);
}

APICaller::~APICaller() { curl_easy_cleanup(curlOf(handle_)); }

void* APICaller::lowLevelCommonInit(UIInterface& ui) {
    CURL* curl = static_cast<CURL*>(HttpTransfer::createHandle());
    std::string userAgent = ui.getClientVersion();
    if (std::optional<std::string> id = ui.getAnonymousClientId()) userAgent += "-" + *id;
    if (curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str()) != CURLE_OK) {
        curl_easy_cleanup(curl);
        throw ProcessingException("Cannot set user agent.");
    }
    return curl;
}

std::string APICaller::urlEncode(const std::string& text) { return escape(curlOf(handle_), text); }

nlohmann::json APICaller::call(const std::string& operation,
                               const std::map<std::string, std::string>& parameters) {
    return call(operation, parameters, std::nullopt);
}

nlohmann::json APICaller::call(const std::string& operation,
                               const std::map<std::string, std::string>& parameters,
                               const std::optional<ServiceAnswer::ArrayLength>& expected) {
    CURL* curl = curlOf(handle_);

    std::string body;
    std::size_t plain = 0;
    for (const auto& [name, value] : parameters) plain += name.size() + value.size() + 2;
    body.reserve(plain + plain / 16);  // room for a few escapes, such as the commas between hashes
    for (const auto& [name, value] : parameters) {
        if (!body.empty()) body += '&';
        appendEscaped(body, name);
        body += '=';
        appendEscaped(body, value);
    }
    if (verbose_) std::cout << "POST body: " << body << std::endl;

    CurlPostParts::OptionsReset reset{curl};
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    ProtocolTrace::install(curl, verbose_);

    CurlPostParts::HeaderList headers;
    std::string credentialHeader = "X-ApiKey: " + apiKey_ + " " + apiCredential_;
    headers.list = curl_slist_append(nullptr, credentialHeader.c_str());
    if (headers.list == nullptr) throw ProcessingException("Cannot build the request headers.");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

    const HttpTransfer::Texts texts{"APICaller.curl_easy_perform() failed: ", " bytes retrieved", "service",
                                    "The answer to the service operation \"" + operation + "\""};
    // Any final status but 200 keeps its body too, so that the error can
    // quote what the service said about it.
    std::optional<long> status;
    const std::string url = serverURL_ + "/API/v8/" + operation;
    std::vector<uint8_t> response =
        HttpTransfer::perform(curl, url, limits_, verbose_, texts, [&status](std::optional<long> code) {
            status = code;
            if (code && *code >= 300 && *code <= 399) return HttpTransfer::Next::FollowRedirect;
            return HttpTransfer::Next::Done;
        });
    if (status != 200) throw ServiceStatusError(status.value_or(0), url, serviceErrorText(response));

    // Rejects invalid UTF-8 before anything is shown or parsed, without a
    // wide copy of a possibly large answer; the bytes are then printed as
    // they came, since wide output on a byte-oriented standard output would
    // be lost.
    CryptUtil::checkUTF8(response);
    if (verbose_) {
        std::cout.write(reinterpret_cast<const char*>(response.data()),
                        static_cast<std::streamsize>(response.size()));
        std::cout << std::endl;
    }
    return ServiceAnswer::parse(response, operation, expected);
}
