/*
 * Prints libcurl's connection events and headers to standard error with the credential's value
 * replaced. Once install has set the callback, libcurl hands each piece of trace to
 * traceToStandardError, which passes it through redactCredential and then writeLines. Both work
 * line by line and keep no state between pieces.
 */
#include "client/ProtocolTrace.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>

namespace ProtocolTrace {
namespace {

// Must stay in lower case, because findNoCase lowers the text but not the needle.
constexpr std::string_view kCredentialHeader = "x-apikey:";

// Position of the lower-case `needle` in `text`, ignoring case.
std::size_t findNoCase(std::string_view text, std::string_view needle) {
    // Adding on the left avoids an unsigned subtraction that would wrap when the text is shorter
    // than the needle.
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() && std::tolower(static_cast<unsigned char>(text[at + i])) == needle[i]) ++i;
        if (i == needle.size()) return at;
    }
    return std::string_view::npos;
}

void writeLines(std::string_view prefix, std::string_view text) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        std::fwrite(prefix.data(), 1, prefix.size(), stderr);
        std::fwrite(line.data(), 1, line.size(), stderr);
        if (line.back() != '\n') std::fputc('\n', stderr);
    }
}

int traceToStandardError(CURL*, curl_infotype type, char* data, size_t size, void*) {
    std::string_view text(data, size);
    switch (type) {
        // The request headers carry the credential: never show it.
        case CURLINFO_TEXT:
            writeLines("* ", redactCredential(text));
            break;
        case CURLINFO_HEADER_OUT:
            writeLines("> ", redactCredential(text));
            break;
        case CURLINFO_HEADER_IN:
            writeLines("< ", redactCredential(text));
            break;
        default:
            break;  // bodies and TLS records are not traced
    }
    // libcurl expects 0 from a debug callback.
    return 0;
}

}  // namespace

void install(void* handle, bool enabled) {
    CURL* curl = static_cast<CURL*>(handle);
    if (enabled) {
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traceToStandardError);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    } else {
        // Verbose output goes off before the callback is removed: without a callback libcurl
        // prints the trace itself, past redactCredential.
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, nullptr);
    }
}

std::string redactCredential(std::string_view headers) {
    std::string out;
    out.reserve(headers.size());
    while (!headers.empty()) {
        std::size_t end = headers.find('\n');
        std::string_view line = headers.substr(0, end == std::string_view::npos ? headers.size() : end + 1);
        headers.remove_prefix(line.size());
        // Anywhere in the line: HTTP/2 traces the header inside an info text.
        std::size_t at = findNoCase(line, kCredentialHeader);
        if (at == std::string_view::npos) {
            out += line;
            continue;
        }
        // The name keeps its original spelling and all that follows it goes: "X-ApiKey: abc" with
        // CRLF becomes "X-ApiKey: [hidden]" with CRLF. The line ending is put back below so that
        // the lines stay separate.
        out += line.substr(0, at + kCredentialHeader.size());
        out += ' ';
        out += kHiddenValue;
        if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
            out += "\r\n";
        else if (line.back() == '\n')
            out += '\n';
    }
    return out;
}

}  // namespace ProtocolTrace
