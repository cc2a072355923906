#include "sealserver/HttpFrontend.h"

#include <httplib.h>

#include <chrono>
#include <regex>
#include <thread>

#include "sealserver/Log.h"

namespace sealserver {
namespace {

using nlohmann::json;

void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& message) {
    answer(res, status, json{{"error", message}});
}

std::string escapeForRegex(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '.') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

struct HttpFrontend::Impl {
    SealService& service;
    const Authenticator& authenticator;
    httplib::Server server;

    using Operation = json (*)(SealService&, const AccountConfig&, const FormParams&);

    Impl(SealService& s, const Authenticator& a) : service(s), authenticator(a) {}

    void handle(const httplib::Request& req, const std::string& body, httplib::Response& res, Operation operation) {
        const auto started = std::chrono::steady_clock::now();
        const AccountConfig* account = authenticator.authenticate(req.get_header_value("X-ApiKey"));
        if (account == nullptr) {
            answerError(res, 401, "Missing or wrong API key or credential.");
        } else if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
            answerError(res, 415, "Send the parameters as application/x-www-form-urlencoded.");
        } else {
            try {
                answer(res, 200, operation(service, *account, parseFormBody(body)));
            } catch (const FormBodyError& error) {
                answerError(res, 400, error.what());
            } catch (const RequestError& error) {
                answerError(res, error.status(), error.what());
            } catch (const std::exception& error) {
                logLine(std::string("Request failed: ") + error.what());
                answerError(res, 500, "Internal error.");
            }
        }
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        logLine("POST " + req.path + " " + std::to_string(res.status) + " " +
                (account != nullptr ? "account \"" + account->name + "\"" : "unauthenticated") + " " +
                std::to_string(millis) + " ms");
    }
};

HttpFrontend::HttpFrontend(SealService& service, const Authenticator& authenticator, const std::string& basePath)
    : impl_(std::make_unique<Impl>(service, authenticator)) {
    auto& server = impl_->server;
    server.set_payload_max_length(kMaxBodyBytes);
    const std::string prefix = escapeForRegex(basePath) + "/API/v8/";
    const std::pair<const char*, Impl::Operation> operations[] = {
        {"register", [](SealService& s, const AccountConfig& a, const FormParams& p) { return s.registerHashes(a, p); }},
        {"getseal", [](SealService& s, const AccountConfig& a, const FormParams& p) { return s.getSeals(a, p); }},
        {"verifyseal", [](SealService& s, const AccountConfig&, const FormParams& p) { return s.verifySeals(p); }},
    };
    for (const auto& [name, operation] : operations) {
        const std::string pattern = prefix + name;
        // Read through a content reader: httplib's own reading caps form
        // bodies at a few kilobytes, far below a 100,000-hash registration.
        server.Post(pattern, [this, op = operation](const httplib::Request& req, httplib::Response& res,
                                                   const httplib::ContentReader& reader) {
            std::string body;
            bool tooLarge = false;
            const bool complete = reader([&](const char* data, size_t length) {
                tooLarge = body.size() + length > kMaxBodyBytes;
                if (!tooLarge) body.append(data, length);
                return !tooLarge;
            });
            if (!complete) {
                tooLarge = tooLarge || res.status == 413;  // httplib's own cap on the declared length
                answerError(res, tooLarge ? 413 : 400, tooLarge ? "Request body too large." : "Request body cut short.");
                return;
            }
            impl_->handle(req, body, res, op);
        });
        const auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Allow", "POST");
            answerError(res, 405, "Use POST.");
        };
        server.Get(pattern, notAllowed);
        server.Put(pattern, notAllowed);
        server.Delete(pattern, notAllowed);
        server.Patch(pattern, notAllowed);
        server.Options(pattern, notAllowed);
    }
    // Unknown paths, oversized bodies and the like get a JSON body too.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const std::string message = res.status == 404   ? "Not found."
                                    : res.status == 413 ? "Request body too large."
                                                        : "Bad request.";
        answerError(res, res.status, message);
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answerError(res, 500, "Internal error.");
    });
}

HttpFrontend::~HttpFrontend() { stop(); }

int HttpFrontend::bind(const std::string& address, int port) {
    auto& server = impl_->server;
    if (port == 0) {
        const int bound = server.bind_to_any_port(address);
        if (bound <= 0) throw std::runtime_error("Cannot listen on " + address + ".");
        return bound;
    }
    if (!server.bind_to_port(address, port))
        throw std::runtime_error("Cannot listen on " + address + ":" + std::to_string(port) + ".");
    return port;
}

void HttpFrontend::serve() {
    serving_ = true;
    if (!stopped_) impl_->server.listen_after_bind();
    serving_ = false;
}

void HttpFrontend::stop() {
    stopped_ = true;
    // The server may not have started listening yet: repeat until serve() ends.
    while (serving_) {
        impl_->server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    impl_->server.stop();
}

}  // namespace sealserver
