#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/TransferLimits.h"
#include "core/ProcessingException.h"

/// Raised instead of a plain ProcessingException when no connection to the
/// server can be made at all (nothing listens at its address), so that a
/// caller for whom an absent server means "nothing to do" can tell this case
/// apart. The message is the usual transport failure text.
class ConnectionFailedException : public ProcessingException {
public:
    using ProcessingException::ProcessingException;
};

/// One HTTP request and the redirects it leads to, on a handle that the
/// caller has prepared (method, body, headers): the exchange loop shared by
/// the service client, the downloader and the JSON-RPC client. libcurl stays
/// in the .cpp.
namespace HttpTransfer {

/// A new handle (a CURL*) for perform(), the library set up once per
/// process first. The caller owns it and releases it with destroyHandle().
/// Throws ProcessingException "Cannot initialize curl.".
void* createHandle();
void destroyHandle(void* handle);

/// More redirects than this end the exchange.
constexpr int kMaxRedirects = 10;

/// The caller's own wording.
struct Texts {
    std::string performFailed;  // prefix of transport failures, e.g. "APICaller.curl_easy_perform() failed: "
    std::string bytesRetrieved;  // verbose line after the byte count, e.g. " bytes retrieved"
    std::string peer;            // who redirects, e.g. "service"
    std::string answer;  // subject of limit errors, e.g. "The answer to the service operation \"register\""
};

enum class Next { Done, FollowRedirect };

/// Decides on each response by its code (nullopt when it cannot be read):
/// Done keeps this body as the result, FollowRedirect follows the response's
/// redirect target; every other outcome throws the caller's error.
using CodeRule = std::function<Next(std::optional<long> code)>;

/// The redirect rule: throws the "unsupported address" error unless `target`
/// is an http or https address, and the "from a secure to an insecure
/// address" error when `from` is https and `target` is not (schemes compared
/// without regard to case).
void checkRedirectTarget(const std::string& from, const std::string& target, const std::string& peer);

/// For tests of https exchanges against a local server: the certificates in
/// the PEM file `caFile` replace the platform's trust store for the handles
/// of later exchanges. The programs never call this; verification itself is
/// never switched off.
void replaceTrustStoreForTests(const std::string& caFile);

/// Performs the request prepared on `handle` (a CURL*) against `url` and
/// returns the final response's body alone. Redirects are followed as `rule`
/// asks, at most kMaxRedirects of them, only to http and https addresses and
/// never from https down to http. The whole exchange ends within
/// `limits.deadline`, and no body may pass `limits.maxBodyBytes`. With
/// `verbose`, prints on standard output "Curl version: " and the library
/// version first, then the byte count + texts.bytesRetrieved after each
/// response and "Redirected to: " + target before each redirect.
///
/// Throws ProcessingException (every message a full sentence):
/// - texts.performFailed + the library's error text on a transport failure
///   (ConnectionFailedException when no connection can be made);
/// - texts.answer + " is larger than the limit of <size>." at the size limit;
/// - texts.performFailed + "Timeout was reached. " + texts.answer +
///   " was not complete within the deadline of <duration>." at the deadline;
/// - "Cannot retrieve redirection destination." for a redirect without target;
/// - "Too many redirects: the <peer> redirected more than 10 times.";
/// - "The <peer> redirected to an unsupported address <target> ." and
///   "The <peer> redirected from a secure to an insecure address <target> .";
/// - whatever `rule` throws.
/// The handle keeps the caller's options afterwards but no pointer into this
/// call's buffers.
std::vector<uint8_t> perform(void* handle, const std::string& url, const TransferLimits& limits, bool verbose,
                             const Texts& texts, const CodeRule& rule);

}  // namespace HttpTransfer
