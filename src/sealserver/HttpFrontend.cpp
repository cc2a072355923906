/*
 * Turns HTTP requests into calls of the seal service and its results or exceptions into JSON
 * answers. A request is first screened on its path, method and headers; one that passes is handled
 * by parsing its form body and running the operation its path maps to. Each answer carries a note
 * for the log that names the account or says "unauthenticated". The socket work is done by
 * HttpServer, which is created by bind and calls back into the handler, so bind has to come before
 * serve.
 */
#include "sealserver/HttpFrontend.h"

#include <cctype>
#include <map>

#include "sealserver/Log.h"

namespace sealserver {
namespace {

using nlohmann::json;
using Operation = std::string (*)(SealService&, const AccountConfig&, const FormParams&);

HttpResponse jsonAnswer(int status, std::string body, std::string logNote) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.logNote = std::move(logNote);
    return response;
}

// Messages may echo input that is not UTF-8; it is replaced, never a reason to fail.
HttpResponse errorAnswer(int status, const std::string& message, std::string logNote = "unauthenticated") {
    return jsonAnswer(status, json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace),
                      std::move(logNote));
}

// Drops a slash that follows one already written: "/seal//API/v8/" becomes "/seal/API/v8/".
std::string collapseSlashes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
}

// The path comes from outside and goes into the log: printable ASCII only.
std::string printable(std::string_view text) {
    std::string out;
    // A blank also becomes "?", because blanks separate the fields of the log line. Bytes above
    // 0x7e fail the test whether char is signed or not.
    for (char c : text.substr(0, 200)) out += c > 0x20 && c < 0x7f ? c : '?';
    if (text.size() > 200) out += "...";
    return out.empty() ? "-" : out;
}

// Compares the media type without regard to case and lets parameters follow it.
bool isFormBody(std::optional<std::string_view> contentType) {
    static constexpr std::string_view kForm = "application/x-www-form-urlencoded";
    if (!contentType || contentType->size() < kForm.size()) return false;
    for (size_t i = 0; i < kForm.size(); ++i)
        if (std::tolower(static_cast<unsigned char>((*contentType)[i])) != kForm[i]) return false;
    // The character after the type must end it, so "application/x-www-form-urlencoded;
    // charset=UTF-8" passes and a longer type with the same beginning does not. The size test
    // comes first, so the index stays in range.
    return contentType->size() == kForm.size() || (*contentType)[kForm.size()] == ';' ||
           (*contentType)[kForm.size()] == ' ';
}

std::string accountNote(const AccountConfig* account) {
    return account != nullptr ? "account \"" + account->name + "\"" : "unauthenticated";
}

}  // namespace

// Holds references to the service and the authenticator, which must outlive it. The route table is
// filled in the constructor and not changed afterwards.
class HttpFrontend::Handler : public HttpHandler {
public:
    Handler(SealService& service, const Authenticator& authenticator, const std::string& basePath)
        : service_(service), authenticator_(authenticator) {
        // The prefix is collapsed just as request paths are in route; otherwise a base path ending
        // in a slash would never match.
        const std::string prefix = collapseSlashes(basePath + "/API/v8/");
        // Lambdas without captures convert to plain function pointers, which lets a null pointer
        // stand for "no such route".
        const Operation registerHashes = [](SealService& s, const AccountConfig& a, const FormParams& p) {
            return s.registerHashes(a, p);
        };
        const Operation getSeals = [](SealService& s, const AccountConfig& a, const FormParams& p) {
            return s.getSeals(a, p);
        };
        // Verification takes no account, but the request still needs a valid key to get past
        // screen.
        const Operation verifySeals = [](SealService& s, const AccountConfig&, const FormParams& p) {
            return s.verifySeals(p);
        };
        routes_ = {{prefix + "register", registerHashes},
                   {prefix + "getseal", getSeals},
                   {prefix + "verifyseal", verifySeals},
                   {prefix + "verify", verifySeals}};
    }

    // Returns an answer to refuse the request, or nullopt to let it go on to handle. The order
    // sets which error wins: an unknown path gives 404 and a wrong method 405 even without a key.
    std::optional<HttpResponse> screen(const HttpRequest& head) override {
        // Looked up before the first refusal so that its log note can name the account; a missing
        // one is not refused until the path and method have passed.
        const AccountConfig* account = authenticate(head);
        if (route(head) == nullptr) return errorAnswer(404, "Not found.", accountNote(account));
        if (head.method != "POST") {
            HttpResponse refusal = errorAnswer(405, "Use POST.", accountNote(account));
            refusal.extraHeaders.emplace_back("Allow", "POST");
            return refusal;
        }
        if (account == nullptr) return errorAnswer(401, "Missing or wrong API key or credential.");
        if (!isFormBody(head.header("content-type")))
            return errorAnswer(415, "Send the parameters as application/x-www-form-urlencoded.",
                               accountNote(account));
        return std::nullopt;
    }

    HttpResponse handle(HttpRequest request) override {
        // Only screened requests come here; route and account are known good.
        const Operation operation = route(request);
        // The account found in screen is not passed along, so the key is looked up a second time.
        const AccountConfig* account = authenticate(request);
        if (operation == nullptr || account == nullptr) return errorAnswer(500, "Internal error.");
        try {
            // Parsing happens inside the try block, so a malformed body becomes a 400 answer.
            return jsonAnswer(200, operation(service_, *account, parseFormBody(request.body)),
                              accountNote(account));
        } catch (const FormBodyError& error) {
            return errorAnswer(400, error.what(), accountNote(account));
        } catch (const RequestError& error) {
            // The service chooses the status, and its message goes to the client as it is.
            return errorAnswer(error.status(), error.what(), accountNote(account));
        } catch (const StoreUnavailable& error) {
            // The detail goes to the log only; the client gets a general text and a hint to retry
            // after a second.
            logLine(std::string("Request failed: ") + error.what());
            HttpResponse answer = errorAnswer(
                503, "The service's store is out of reach for a moment; try again.", accountNote(account));
            answer.extraHeaders.emplace_back("Retry-After", "1");
            return answer;
        } catch (const std::exception& error) {
            // Must stay the last handler: placed earlier, it would catch the more specific errors
            // above and answer them with 500.
            logLine(std::string("Request failed: ") + error.what());
            return errorAnswer(500, "Internal error.", accountNote(account));
        }
    }

    void answered(const HttpRequest& request, const HttpResponse& response,
                  std::chrono::milliseconds took) override {
        logLine(printable(request.method) + " " + printable(request.path) + " " +
                std::to_string(response.status) + " " +
                (response.logNote.empty() ? "unauthenticated" : response.logNote) + " " +
                std::to_string(took.count()) + " ms");
    }

    HttpResponse refusal(int status, const std::string& message) override {
        return errorAnswer(status, message);
    }

private:
    // Exact and case-sensitive match once slashes are collapsed; nullptr when the path is unknown.
    Operation route(const HttpRequest& request) const {
        const auto it = routes_.find(collapseSlashes(request.path));
        return it == routes_.end() ? nullptr : it->second;
    }

    // A request without the header is looked up with an empty key.
    const AccountConfig* authenticate(const HttpRequest& request) const {
        return authenticator_.authenticate(request.header("x-apikey").value_or(""));
    }

    SealService& service_;
    const Authenticator& authenticator_;
    std::map<std::string, Operation> routes_;
};

HttpFrontend::HttpFrontend(SealService& service, const Authenticator& authenticator,
                           const std::string& basePath, HttpServerLimits limits)
    : handler_(std::make_unique<Handler>(service, authenticator, basePath)), limits_(limits) {
    // Overrides whatever body limit the caller passed in.
    limits_.request.maxBodyBytes = kMaxBodyBytes;
}

HttpFrontend::~HttpFrontend() { stop(); }

int HttpFrontend::bind(const std::string& address, int port) {
    // The server keeps using the handler, which is declared before it in the class and is
    // therefore destroyed after it.
    server_ = std::make_unique<HttpServer>(*handler_, address, port, limits_);
    return server_->port();
}

void HttpFrontend::serve() {
    // Without a successful bind there is no server, and both serve and stop do nothing.
    if (server_) server_->serve();
}

void HttpFrontend::stop() {
    if (server_) server_->stop();
}

}  // namespace sealserver
