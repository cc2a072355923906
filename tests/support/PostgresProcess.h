#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace testsupport {

/// A PostgreSQL server of the test's own: a fresh cluster (initdb) in a
/// scratch directory, listening on a loopback port it picked and on no
/// socket file, trusting local connections, and stopped and removed with the
/// object. Run as the "postgres" user when the test runs as root, since the
/// server refuses root. Takes about a second to set up.
class PostgresProcess {
public:
    struct Options {
        /// Extra server settings, "name=value" (e.g. "synchronous_commit=off").
        std::vector<std::string> settings;
        /// Whether commits are flushed to the disk (fsync on); off by
        /// default, since the tests kill processes, not the machine.
        bool durable = false;
    };

    /// Why no server can be started here (no PostgreSQL programs installed),
    /// or nullopt when one can.
    static std::optional<std::string> unavailableReason();

    /// Creates the cluster and starts the server. Throws std::runtime_error.
    explicit PostgresProcess(Options options);
    PostgresProcess() : PostgresProcess(Options{}) {}
    ~PostgresProcess();
    PostgresProcess(const PostgresProcess&) = delete;
    PostgresProcess& operator=(const PostgresProcess&) = delete;

    /// The one server a test program shares between its tests (each takes a
    /// database of its own, createDatabase()); started on first use.
    static PostgresProcess& shared();

    int port() const { return port_; }
    /// The conninfo of `database` as the server's superuser.
    std::string conninfo(const std::string& database = "postgres") const;
    /// A new, empty database; returns its conninfo.
    std::string createDatabase();
    /// Runs `sql` through psql on `database`; returns what it prints
    /// (unaligned, tuples only). Throws std::runtime_error when it fails.
    std::string psql(const std::string& sql, const std::string& database = "postgres") const;

    /// Starts the server on its directory and port again after kill() or
    /// stop(), and waits until it accepts connections.
    void start();
    /// Fast shutdown: waits for the server to end.
    void stop();
    /// kill -9 of the server and every process of it, as in a crash.
    void kill();
    bool running();
    /// The server's log so far.
    std::string log() const;

private:
    std::vector<std::string> asServerUser(const std::filesystem::path& program) const;
    void runTool(const std::string& tool, const std::vector<std::string>& args) const;

    Options options_;
    std::filesystem::path binDir_;
    ScratchDir scratch_;
    std::filesystem::path dataDir_;
    int port_ = 0;
    int databases_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace testsupport
