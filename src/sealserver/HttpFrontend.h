#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "sealserver/Authenticator.h"
#include "sealserver/SealService.h"

namespace sealserver {

/// The HTTP face of the service: POST <base>/API/v8/{register,getseal,verifyseal}
/// with form bodies and the "X-ApiKey" header; JSON answers, errors as
/// {"error": "..."} with a 4xx/5xx status.
class HttpFrontend {
public:
    /// Largest request body accepted (413 above it).
    static constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

    HttpFrontend(SealService& service, const Authenticator& authenticator, const std::string& basePath);
    ~HttpFrontend();
    HttpFrontend(const HttpFrontend&) = delete;
    HttpFrontend& operator=(const HttpFrontend&) = delete;

    /// Binds the listening socket; port 0 takes a free one. Returns the port.
    /// Throws std::runtime_error when the address cannot be bound.
    int bind(const std::string& address, int port);
    /// Serves on the calling thread until stop().
    void serve();
    /// Makes serve() return; safe from any thread, also before serve() runs.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> serving_{false};
};

}  // namespace sealserver
