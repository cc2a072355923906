#pragma once

#include <memory>
#include <string>

#include "sealserver/Authenticator.h"
#include "sealserver/SealService.h"
#include "sealserver/http/HttpServer.h"

namespace sealserver {

/// The HTTP face of the service: POST <base>/API/v8/{register,getseal,verifyseal}
/// ("verify" is another name of "verifyseal") with form bodies and the
/// "X-ApiKey" header; JSON answers, errors as {"error": "..."} with a 4xx/5xx
/// status. Runs of slashes in a path count as one, so that a server URL
/// given with a trailing slash works. Every answer is logged.
class HttpFrontend {
public:
    /// Largest request body accepted (413 above it).
    static constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

    HttpFrontend(SealService& service, const Authenticator& authenticator, const std::string& basePath,
                 HttpServerLimits limits = {});
    ~HttpFrontend();
    HttpFrontend(const HttpFrontend&) = delete;
    HttpFrontend& operator=(const HttpFrontend&) = delete;

    /// Binds the listening socket exclusively; port 0 takes a free one.
    /// Returns the port. Throws std::runtime_error naming the address when
    /// it cannot be bound (for example when another service holds it).
    int bind(const std::string& address, int port);
    /// Serves on the calling thread until stop().
    void serve();
    /// Makes serve() return; safe from any thread, also before serve() runs.
    void stop();

private:
    class Handler;
    std::unique_ptr<Handler> handler_;
    HttpServerLimits limits_;
    std::unique_ptr<HttpServer> server_;
};

}  // namespace sealserver
