#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "support/PostgresProcess.h"

namespace sealtest {

/// Several service processes on one PostgreSQL database, for the tests
/// that kill and freeze them. Instances are numbered from 0; each has a
/// data directory and a log of its own under `dir`.
class InstanceCluster {
public:
    InstanceCluster(testsupport::PostgresProcess& database, const std::filesystem::path& dir,
                    size_t instances);
    ~InstanceCluster();

    size_t size() const { return instances_.size(); }
    /// Starts instance `i` again (after a kill) and waits until it listens.
    void start(size_t i);
    /// Sends `signalNumber` to instance `i`; after SIGKILL it is reaped.
    void signal(size_t i, int signalNumber);
    /// The ports of the running instances, in instance order (0: not running).
    std::vector<int> ports();
    /// The instance whose session holds the anchoring lock now, if any.
    std::optional<size_t> leader();
    /// Waits until some instance other than `previous` leads; false after `timeout`.
    bool newLeader(std::optional<size_t> previous, std::chrono::milliseconds timeout);
    /// What psql prints for `sql` on the cluster's database.
    std::string sql(const std::string& statement);
    std::string conninfo() const { return conninfo_; }
    /// Every instance's log, for the message of a failing test.
    std::string logs() const;

private:
    struct Instance {
        std::unique_ptr<ChildProcess> process;
        int port = 0;
        int starts = 0;
    };
    testsupport::PostgresProcess& database_;
    std::filesystem::path dir_;
    std::string conninfo_;
    std::string databaseName_;
    std::mutex mutex_;
    std::vector<Instance> instances_;
};

/// One registered document as its client saw it acknowledged.
struct Acknowledged {
    std::string retrievalId;
    std::string content;  // the text whose SHA-256 was registered
};

/// Clients that register over and over, each request under a request id of
/// its own and retried (on another instance, after a pause) until it is
/// answered, as a careful client does; every acknowledged document is kept.
/// Requests alternate between three singles and a bulk of eight; each client
/// pauses `pace` between requests, which bounds what the audit must check.
class RegisteringClients {
public:
    RegisteringClients(InstanceCluster& cluster, size_t clients, std::chrono::milliseconds pace);
    ~RegisteringClients();
    /// Lets every client finish the request it has begun, then stops them.
    void stop();
    size_t acknowledgedCount();
    std::vector<Acknowledged> acknowledged();
    /// The registrations acknowledged (a bulk counts once), as the store should hold them.
    size_t registeredItems();
    /// Answers that no retry explains (a 4xx): each one is a fault.
    std::vector<std::string> refusals();

private:
    void run(size_t client);

    InstanceCluster& cluster_;
    std::chrono::milliseconds pace_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Acknowledged> acknowledged_;
    size_t items_ = 0;
    std::vector<std::string> refusals_;
    std::vector<std::thread> threads_;
};

/// Checks what the cluster answers against what was acknowledged: every
/// acknowledged document has a complete seal for its content; the store
/// holds each registration once; the exported development ledger chains
/// and records each round once; and every seal verifies offline with
/// quorvantis-sealcheck on that ledger. Returns the problems found (none:
/// nothing acknowledged was lost). Waits up to `settle` for the last
/// rounds to be anchored.
std::vector<std::string> auditAcknowledged(InstanceCluster& cluster,
                                           const std::vector<Acknowledged>& acknowledged,
                                           size_t registeredItems, const std::filesystem::path& workDir,
                                           std::chrono::seconds settle);

}  // namespace sealtest
