// Three instances on one PostgreSQL database under clients that retry:
// instances and the database are killed and frozen under load, and nothing
// acknowledged may be lost, no round anchored twice.
#include <gtest/gtest.h>
#include <signal.h>

#include "BackendParam.h"
#include "InstanceCluster.h"
#include "support/TestSupport.h"

using namespace sealtest;

namespace {

constexpr size_t kInstances = 3;
constexpr size_t kClients = 6;
// About 250 requests a second in all: enough to catch every fault in the
// act, few enough for the audit to check every seal in seconds.
constexpr std::chrono::milliseconds kPace{25};

// Waits until the clients have `more` acknowledgements beyond the present ones.
bool progresses(RegisteringClients& clients, size_t more) {
    const size_t target = clients.acknowledgedCount() + more;
    return eventually([&] { return clients.acknowledgedCount() >= target; }, std::chrono::seconds(30));
}

std::string listed(const std::vector<std::string>& problems) {
    std::string text;
    for (size_t i = 0; i < problems.size() && i < 20; ++i) text += "  " + problems[i] + "\n";
    return text;
}

}  // namespace

TEST(SeveralInstances, NothingAcknowledgedIsLostWhenInstancesAndTheDatabaseAreKilledOrFrozen) {
    QV_SKIP_UNLESS_AVAILABLE(Backend::Postgresql);
    testsupport::ScratchDir dir;
    testsupport::PostgresProcess database;
    InstanceCluster cluster(database, dir.path(), kInstances);
    RegisteringClients clients(cluster, kClients, kPace);
    ASSERT_TRUE(progresses(clients, 300));
    ASSERT_TRUE(cluster.newLeader(std::nullopt, std::chrono::seconds(10)));

    // kill -9 of the leader: another takes over, at whatever step it left.
    const auto first = cluster.leader();
    ASSERT_TRUE(first);
    cluster.signal(*first, SIGKILL);
    EXPECT_TRUE(cluster.newLeader(first, std::chrono::seconds(10))) << cluster.logs();
    cluster.start(*first);
    ASSERT_TRUE(progresses(clients, 300));

    // kill -9 of a follower.
    const size_t follower = (*cluster.leader() + 1) % kInstances;
    cluster.signal(follower, SIGKILL);
    ASSERT_TRUE(progresses(clients, 100));
    cluster.start(follower);

    // kill -9 of the database itself, restarted.
    database.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    database.start();
    ASSERT_TRUE(progresses(clients, 300)) << cluster.logs();
    ASSERT_TRUE(cluster.newLeader(std::nullopt, std::chrono::seconds(10)));

    // A frozen leader: its session ends within seconds and another leads;
    // woken again, it finds its turn is over.
    const auto frozen = cluster.leader();
    ASSERT_TRUE(frozen);
    cluster.signal(*frozen, SIGSTOP);
    EXPECT_TRUE(cluster.newLeader(frozen, std::chrono::seconds(15))) << cluster.logs();
    ASSERT_TRUE(progresses(clients, 300));
    cluster.signal(*frozen, SIGCONT);
    ASSERT_TRUE(progresses(clients, 300));

    clients.stop();
    EXPECT_TRUE(clients.refusals().empty()) << listed(clients.refusals());
    const auto acknowledged = clients.acknowledged();
    const auto problems = auditAcknowledged(cluster, acknowledged, clients.registeredItems(), dir / "audit",
                                            std::chrono::seconds(30));
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems among " << acknowledged.size()
                                  << " acknowledged documents:\n"
                                  << listed(problems);
}

// The same audit must catch a database that acknowledges commits before they
// are safe: without it, a clean audit above would prove nothing.
TEST(SeveralInstances, TheAuditCatchesADatabaseThatAcknowledgesBeforeItsCommitsAreSafe) {
    QV_SKIP_UNLESS_AVAILABLE(Backend::Postgresql);
    testsupport::ScratchDir dir;
    testsupport::PostgresProcess database({{"synchronous_commit=off", "wal_writer_delay=10000"}, false});
    InstanceCluster cluster(database, dir.path(), kInstances);
    RegisteringClients clients(cluster, kClients, kPace);
    ASSERT_TRUE(progresses(clients, 500));
    database.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    database.start();
    ASSERT_TRUE(progresses(clients, 100));
    clients.stop();
    const auto problems = auditAcknowledged(cluster, clients.acknowledged(), clients.registeredItems(),
                                            dir / "audit", std::chrono::seconds(10));
    EXPECT_FALSE(problems.empty())
        << "registrations acknowledged before a crash of the database all survived "
           "although it committed asynchronously";
}
