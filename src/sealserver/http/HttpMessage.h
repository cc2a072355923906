#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sealserver {

/// One HTTP/1.x request as read from a connection.
struct HttpRequest {
    std::string method;    // as sent, e.g. "POST"
    std::string path;      // the request target's path, without query; repeated slashes kept
    int minorVersion = 1;  // HTTP/1.<minorVersion>
    /// Header fields in arrival order; names in lower case, values without
    /// surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // the decoded body (chunks joined)

    /// The value of the first field called `lowerCaseName`, if any.
    std::optional<std::string_view> header(std::string_view lowerCaseName) const;
    /// Whether the client lets the connection stay open after the answer.
    bool keepAlive() const;
    /// Whether the client waits for "100 Continue" before sending its body.
    bool expectsContinue() const;
};

/// An answer; the head is formed by serializeHead().
struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    /// Words for the log line of this answer (e.g. the account); never sent.
    std::string logNote;
};

/// Status line and header fields of `response`, ending in the empty line:
/// Content-Type, Content-Length, Connection (keep-alive or close) and the
/// extra fields.
std::string serializeHead(const HttpResponse& response, bool keepAlive);

}  // namespace sealserver
