#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "sealformat/Digest.h"
#include "sealserver/http/HttpServer.h"

namespace sealserver {

/// A configuration that cannot be used; what() says which value and why.
class ConfigError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// Names of the sources of truth an account may anchor to.
inline constexpr const char* kDevLedgerSource = "devledger";
inline constexpr const char* kEthereumSource = "ethereum";
/// Every configured time-stamping authority; an account's "rfc3161" stands
/// for one source per authority, named "rfc3161:<authority>".
inline constexpr const char* kTimeStampSource = "rfc3161";

/// Largest answer the service gives to one request.
inline constexpr size_t kMaxAnswerBytes = 256 * 1024 * 1024;

/// When an account's seals are complete.
struct CompletionPolicy {
    /// 0: once every source of the registration has anchored it; else once
    /// at least this many have, the seal then holding the anchored proofs.
    size_t atLeast = 0;
};

/// One client account. Only the SHA-256 of the credential is ever held.
struct AccountConfig {
    std::string name;
    std::string apiKey;
    sealformat::Digest credentialSha256{};
    std::vector<std::string> sourcesOfTruth;  // in proof order
    CompletionPolicy completion;
};

/// A time-stamping authority (RFC 3161) the service asks for tokens.
struct TimeStampAuthorityConfig {
    std::string name;    // letters, digits and . _ - (1 to 64 of them)
    std::string url;     // http:// or https://
    std::string caFile;  // PEM certificates its signer must lead to; empty: none checked
};

struct EthereumConfig {
    std::string rpcUrl;       // empty: Ethereum anchoring is off
    std::string fromAccount;  // empty: the node's first account
};

/// Where the service keeps its state.
struct StoreConfig {
    enum class Kind { Sqlite, Postgresql };
    /// SQLite: one file in the data directory, one instance. PostgreSQL:
    /// one database that several instances share.
    Kind kind = Kind::Sqlite;
    /// PostgreSQL: a libpq conninfo ("host=... dbname=..." or a
    /// postgresql:// URI), never carrying a password (checkConninfo).
    std::string conninfo;
    /// PostgreSQL: sessions for requests, in 1..256.
    size_t pool = 8;
};

struct ServerConfig {
    std::string listenAddress = "127.0.0.1";
    int port = 8780;  // 0 picks a free port
    std::string basePath = "/platform";
    std::filesystem::path dataDir;  // empty: defaultDataDir()
    std::chrono::milliseconds anchorInterval{2000};
    /// The longest one attempt to anchor a round in one source may take.
    std::chrono::milliseconds anchorAttempt{60'000};
    EthereumConfig ethereum;
    std::vector<TimeStampAuthorityConfig> timeStampAuthorities;
    std::vector<AccountConfig> accounts;
    /// Deadlines and bounds of client connections; not read from the
    /// configuration file (tests shorten them).
    HttpServerLimits http;
    /// Largest answer to one request; not read from the configuration file.
    size_t maxAnswerBytes = kMaxAnswerBytes;
    StoreConfig store;
    /// Milliseconds since the epoch, for the development ledger's records;
    /// the system clock when empty. Not read from the configuration file
    /// (tests fix it).
    std::function<uint64_t()> clock;
};

/// A configuration from its JSON form; members that are absent keep the
/// defaults above, except "accounts", which is required. Throws ConfigError.
ServerConfig configFromJson(const nlohmann::json& json);

/// The development configuration built into the program.
ServerConfig developmentConfig();

/// $XDG_DATA_HOME/quorvantis-sealserver, or ~/.local/share/quorvantis-sealserver.
std::filesystem::path defaultDataDir();

/// Checks the values that options may also set. Throws ConfigError.
void validateConfig(const ServerConfig& config);

}  // namespace sealserver
