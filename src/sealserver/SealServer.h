#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/FileDescriptor.h"
#include "sealserver/ServerConfig.h"

namespace sealserver {

class Anchorer;
class Authenticator;
class HttpFrontend;
class SealService;
class SealStore;
class SourceOfTruth;

/// The whole service for one configuration: data directory, store, sources
/// of truth, anchoring thread and HTTP front end.
class SealServer {
public:
    /// With the SQLite store, opens (or creates, mode 0700) the data
    /// directory and everything in it and locks it against a second
    /// instance; with PostgreSQL, connects and leaves the data directory
    /// alone, since instances share the database. Sources of truth an
    /// account names but that are not configured (Ethereum without an RPC
    /// URL) are left out for it. Throws ConfigError or std::runtime_error
    /// (StoreUnavailable when the database cannot be reached).
    explicit SealServer(ServerConfig config);
    ~SealServer();
    SealServer(const SealServer&) = delete;
    SealServer& operator=(const SealServer&) = delete;

    /// Binds the listening socket and starts anchoring. Returns the port.
    int start();
    /// Serves requests on the calling thread until stop().
    void serve();
    /// Stops serving and anchoring; safe from any thread, idempotent.
    void stop();

    /// Runs one anchoring round now if this instance leads (tests and benchmarks).
    size_t anchorNow();

    const ServerConfig& config() const { return config_; }

private:
    ServerConfig config_;
    FileDescriptor lockFd_;
    std::unique_ptr<SealStore> store_;
    std::map<std::string, std::unique_ptr<SourceOfTruth>> sources_;
    std::unique_ptr<Anchorer> anchorer_;
    std::unique_ptr<SealService> service_;
    std::unique_ptr<Authenticator> authenticator_;
    std::unique_ptr<HttpFrontend> http_;
};

}  // namespace sealserver
