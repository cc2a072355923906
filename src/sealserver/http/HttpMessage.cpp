/*
 * Answers what a connection must know from a request's header fields, whether to stay open and
 * whether the client waits before sending its body, and forms the head of the answer. The
 * questions rest on header(), which finds a field by its lower-case name, and on comparisons that
 * ignore case. serializeHead() leaves the body to the caller, which sends it right behind the
 * head.
 */
#include "sealserver/http/HttpMessage.h"

#include <algorithm>
#include <cctype>

namespace sealserver {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether the comma-separated list `value` holds `token` (case-insensitive).
bool listHolds(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const size_t comma = value.find(',');
        // Without a comma, `comma` is npos and the item is the whole rest. "Upgrade, close" gives
        // "Upgrade", then " close", which matches "close" once its blank is cut.
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (equalsIgnoringCase(item, token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view lowerCaseName) const {
    // Names are compared exactly, which relies on the reader having stored them in lower case.
    for (const auto& [name, value] : headers)
        if (name == lowerCaseName) return value;
    return std::nullopt;
}

bool HttpRequest::keepAlive() const {
    const auto connection = header("connection");
    // HTTP/1.0 closes unless "keep-alive" is asked for; HTTP/1.1 stays open unless "close" is.
    if (minorVersion == 0) return connection && listHolds(*connection, "keep-alive");
    return !(connection && listHolds(*connection, "close"));
}

bool HttpRequest::expectsContinue() const {
    const auto expect = header("expect");
    // An HTTP/1.0 client does not know the interim answer, so its Expect field is ignored.
    return minorVersion >= 1 && expect && equalsIgnoringCase(*expect, "100-continue");
}

namespace {

// The standard reason phrase of `status`, or "Unknown".
std::string_view reasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Unknown";
    }
}

}  // namespace

std::string serializeHead(const HttpResponse& response, bool keepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
    head += reasonPhrase(response.status);
    head += "\r\nContent-Type: " + response.contentType;
    // On a connection that stays open, this length is how the client finds the end of the answer,
    // so it is taken from the body itself.
    head += "\r\nContent-Length: " + std::to_string(response.body.size());
    head += keepAlive ? "\r\nConnection: keep-alive" : "\r\nConnection: close";
    for (const auto& [name, value] : response.extraHeaders) head += "\r\n" + name + ": " + value;
    head += "\r\n\r\n";
    return head;
}

}  // namespace sealserver
