/*
 * Wires one service instance together and controls its life. The constructor runs in a fixed
 * order: claim the data directory, create the sources of truth, resolve each account's sources
 * against them, then open the store and build the anchorer, service, authenticator and front end
 * on top. After that start() binds the socket and starts anchoring, serve() handles requests on
 * the calling thread, and stop() ends both. The destructor calls stop() itself before it takes the
 * parts down.
 */
#include "sealserver/SealServer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "sealserver/Anchorer.h"
#include "sealserver/Authenticator.h"
#include "sealserver/DevLedger.h"
#include "sealserver/EthereumSource.h"
#include "sealserver/HttpFrontend.h"
#include "sealserver/Log.h"
#include "sealserver/SealService.h"
#include "sealserver/SealStore.h"
#include "sealserver/TimeStampSource.h"
#include "sealserver/store/OpenStore.h"

namespace sealserver {

namespace {

std::function<uint64_t()> systemClock() {
    return [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
}

}  // namespace

SealServer::SealServer(ServerConfig config) : config_(std::move(config)) {
    namespace fs = std::filesystem;
    if (!config_.clock) config_.clock = systemClock();
    const bool shared = config_.store.kind == StoreConfig::Kind::Postgresql;
    // A shared store has no data directory: instances that share the
    // database may run side by side, and the ledger is a table of it.
    std::set<std::string> configured;
    if (!shared) {
        if (config_.dataDir.empty()) config_.dataDir = defaultDataDir();
        fs::create_directories(config_.dataDir);
        fs::permissions(config_.dataDir, fs::perms::owner_all, fs::perm_options::replace);

        const fs::path lockFile = config_.dataDir / "lock";
        // flock() ties the lock to the open descriptor, so lockFd_ has to stay open while the
        // instance runs. The kernel drops the lock when the process dies, so a leftover lock file
        // blocks nobody. LOCK_NB makes a second instance fail at once instead of waiting.
        lockFd_ = FileDescriptor(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lockFd_.valid() || ::flock(lockFd_.get(), LOCK_EX | LOCK_NB) != 0) {
            // The text is taken first because closing the descriptor may change errno.
            const std::string reason = std::strerror(errno);
            lockFd_.close();
            throw std::runtime_error("The data directory " + config_.dataDir.string() +
                                     " is in use by another instance (" + reason + ").");
        }
        sources_[kDevLedgerSource] =
            std::make_unique<DevLedger>(config_.dataDir / "devledger.jsonl", config_.clock);
    }
    // Counted as configured in both modes, although sources_ gets a ledger object here only
    // without a shared store.
    configured.insert(kDevLedgerSource);
    if (!config_.ethereum.rpcUrl.empty()) {
        sources_[kEthereumSource] =
            std::make_unique<EthereumSource>(config_.ethereum.rpcUrl, config_.ethereum.fromAccount);
        configured.insert(kEthereumSource);
    }
    std::vector<std::string> authorities;  // the sources an account's "rfc3161" stands for
    for (const auto& authority : config_.timeStampAuthorities) {
        auto source = std::make_unique<TimeStampSource>(authority.name, authority.url, authority.caFile);
        authorities.push_back(source->name());
        configured.insert(source->name());
        sources_[source->name()] = std::move(source);
    }

    // Replaces the names an account asks for by the sources that exist, keeping their order. With
    // two time stamp authorities, an account naming the ledger and kTimeStampSource ends up with
    // three sources; with no authority, that name adds nothing. The checks must follow, since
    // atLeast is measured against the resolved list, and the Authenticator is built from it later.
    for (auto& account : config_.accounts) {
        std::vector<std::string> sources;
        for (const auto& source : account.sourcesOfTruth) {
            if (source == kTimeStampSource)
                sources.insert(sources.end(), authorities.begin(), authorities.end());
            else if (configured.count(source) != 0)
                sources.push_back(source);
        }
        account.sourcesOfTruth = std::move(sources);
        if (account.sourcesOfTruth.empty())
            throw ConfigError("Account \"" + account.name + "\" has no configured source of truth.");
        if (account.completion.atLeast > account.sourcesOfTruth.size())
            throw ConfigError("Account \"" + account.name + "\" asks for " +
                              std::to_string(account.completion.atLeast) + " sources of truth but has " +
                              std::to_string(account.sourcesOfTruth.size()) + " configured.");
    }

    store_ = openSealStore(config_);
    std::map<std::string, SourceOfTruth*> sourcePointers;
    // The anchorer gets plain pointers; sources_ keeps ownership and must outlive it.
    for (auto& [name, source] : sources_) sourcePointers[name] = source.get();
    anchorer_ = std::make_unique<Anchorer>(*store_, sourcePointers, config_.anchorInterval, config_.clock,
                                           config_.anchorAttempt);
    service_ = std::make_unique<SealService>(*store_, config_.maxAnswerBytes);
    authenticator_ = std::make_unique<Authenticator>(config_.accounts);
    http_ = std::make_unique<HttpFrontend>(*service_, *authenticator_, config_.basePath, config_.http);
}

SealServer::~SealServer() {
    stop();
    // The front end was built on the service and authenticator, and the anchorer on the store and
    // sources, so these two go first.
    http_.reset();
    anchorer_.reset();
    lockFd_.close();
}

int SealServer::start() {
    // Binding comes first, so if it throws, the anchorer has not been started.
    const int port = http_->bind(config_.listenAddress, config_.port);
    anchorer_->start();
    const std::string& address = config_.listenAddress;
    if (address.rfind("127.", 0) != 0 && address != "::1" && address != "localhost")
        logLine(
            "Warning: listening beyond loopback on plain HTTP; API credentials cross the network in clear.");
    // Named outside the loop because with PostgreSQL the ledger is not in sources_; the loop skips
    // it so that it is not listed twice.
    std::string sourceNames = kDevLedgerSource;
    for (const auto& [name, source] : sources_)
        if (name != kDevLedgerSource) sourceNames += ", " + name;
    const std::string data = config_.store.kind == StoreConfig::Kind::Postgresql
                                 ? std::string("data in PostgreSQL")
                                 : "data in " + config_.dataDir.string();
    logLine("Serving " + config_.basePath + "/API/v8/ on " + config_.listenAddress + ":" +
            std::to_string(port) + "; " + data + "; sources of truth: " + sourceNames + ".");
    return port;
}

void SealServer::serve() { http_->serve(); }

void SealServer::stop() {
    if (http_) http_->stop();
    if (anchorer_) anchorer_->stop();
}

size_t SealServer::anchorNow() { return anchorer_->runOnce(); }

}  // namespace sealserver
