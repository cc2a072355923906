#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/FileDescriptor.h"
#include "sealserver/SealServer.h"
#include "support/SealServiceProcess.h"

namespace sealtest {

// Credential pairs of the development accounts.
inline const std::string kKeyA = "nzJD+dh4m2T+nPLdKSnskp3vXqCWKXsClipJnQNkZ6I=";
inline const std::string kCredentialA = "ojlRqbG41xpwtzFV2YK6qKw/bHXyw0JOqVU9bIBY6Zc=";
inline const std::string kKeyB = "sahZqXzZcGhaMooCs02emYYQoL65864QXOVStzwe+1E=";
inline const std::string kCredentialB = "Pi5ofIAxcFT1ic7OAGxG1Isrelmo0xsrII3JZ35rm64=";

using Params = std::map<std::string, std::string>;

/// Percent-encodes like the client: only A-Z a-z 0-9 - . _ ~ stay as they are.
std::string formBody(const Params& params);

struct Reply {
    int status = 0;  // 0: no answer at all
    std::string text;
    nlohmann::json json;  // discarded when the body is not JSON
};

/// One POST to 127.0.0.1:port; `apiKeyHeader` empty sends no X-ApiKey.
Reply post(int port, const std::string& path, const std::string& body, const std::string& apiKeyHeader,
           const std::string& contentType = "application/x-www-form-urlencoded");
/// Any method without a body.
Reply request(int port, const std::string& method, const std::string& path);

/// POST <base>/API/v8/<operation> with account A unless told otherwise.
Reply call(int port, const std::string& operation, const Params& params,
           const std::string& apiKeyHeader = kKeyA + " " + kCredentialA);

/// Lower-case hex SHA-256 of `text`.
std::string hashHex(const std::string& text);
/// `count` distinct hashes derived from `seed`.
std::vector<std::string> someHashes(size_t count, const std::string& seed);
std::string joined(const std::vector<std::string>& items);

/// A raw TCP connection to 127.0.0.1:port, for requests no HTTP library
/// would send and for clients that take their time.
class RawConnection {
public:
    explicit RawConnection(int port);

    /// False when the service has closed the connection.
    bool send(std::string_view bytes);
    /// The next answer (an interim "100 Continue" counts as one), or status 0
    /// when none arrives within `timeout` or the connection closes first.
    Reply readAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Whether the service closes the connection within `timeout`; any
    /// answer arriving first is skipped.
    bool closedWithin(std::chrono::milliseconds timeout);

private:
    FileDescriptor fd_;
    std::string buffered_;
};

/// The service in this process on a free loopback port, anchoring only when
/// asked (anchor()) unless an interval is given.
class InProcessServer {
public:
    explicit InProcessServer(const std::filesystem::path& dataDir, const std::string& ethereumRpc = "",
                             std::chrono::milliseconds interval = std::chrono::hours(1));
    /// With a configuration of the caller's (its port is set to 0).
    explicit InProcessServer(sealserver::ServerConfig config);
    ~InProcessServer();
    int port() const { return port_; }
    size_t anchor() { return server_->anchorNow(); }
    void stop();

private:
    std::unique_ptr<sealserver::SealServer> server_;
    std::thread thread_;
    int port_ = 0;
};

/// The stores the service's tests run against, each test on both.
enum class Backend { Sqlite, Postgresql };
const char* backendName(Backend backend);
/// Why `backend` cannot be tested here (PostgreSQL not installed), or nullopt.
std::optional<std::string> unavailable(Backend backend);
/// The development configuration on `backend`, anchoring only when asked:
/// the SQLite store in `dataDir`, or a fresh database of the test program's
/// PostgreSQL server.
sealserver::ServerConfig configOn(Backend backend, const std::filesystem::path& dataDir);
/// The service binary's arguments for the store and data directory of `config`.
std::vector<std::string> storeArgs(const sealserver::ServerConfig& config);

/// Child processes with readable output: the service binary, a local node.
using ChildProcess = testsupport::PipedProcess;
using testsupport::startServerProcess;

/// Polls `condition` every 50 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace sealtest
