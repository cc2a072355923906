/*
 * Tests the store directly, without a server, for the two things it arbitrates: who gets which
 * ids, and who may write rounds. addSingles and addBulk register items, and do so once per request
 * key when one is given. A writer from tryToLead then takes waiting items into a round with
 * growRound, fixes the root with closeRound, lists the work with pendingAnchors and finishes it
 * with recordAnchor, in that order. What a writer did lives in the store, so tests drop the writer
 * or reopen the store and let a successor carry on.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "BackendParam.h"
#include "ServerTestSupport.h"
#include "sealformat/MerkleTree.h"
#include "sealserver/SealStore.h"
#include "sealserver/store/OpenStore.h"
#include "support/PostgresProcess.h"
#include "support/TestSupport.h"

using sealserver::RegistrationInfo;
using sealserver::SealStore;
using namespace sealtest;

namespace {

std::vector<sealformat::Digest> digests(size_t count, const std::string& seed) {
    std::vector<sealformat::Digest> out;
    for (const auto& hex : someHashes(count, seed)) out.push_back(*sealformat::digestFromHex(hex));
    return out;
}

// The id is the client's name for the request and the digest represents its content: the same pair
// is a retry, the same id with another digest a conflict.
sealserver::RequestKey key(const std::string& id, const std::string& what) {
    return {id, *sealformat::digestFromHex(hashHex(what))};
}

class SealStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        QV_SKIP_UNLESS_AVAILABLE(GetParam());
        config = configOn(GetParam(), dir.path());
    }
    // Each call opens a separate store on the same data, which lets a test act out a restart or a
    // second instance.
    std::unique_ptr<SealStore> open() { return sealserver::openSealStore(config); }

    testsupport::ScratchDir dir;
    sealserver::ServerConfig config;
    // Carries no request key, so each registration made with it counts as new.
    const RegistrationInfo info{"key", {"devledger"}, std::nullopt, std::nullopt, std::nullopt};
};

}  // namespace

TEST_P(SealStoreTest, ARoundIsBuiltInStepsAndOneACrashLeftUnfinishedIsTakenUp) {
    const auto early = digests(25, "early");
    std::vector<int64_t> ids;
    int64_t roundId = 0;
    {
        auto store = open();
        ids = store->addSingles(info, early, {});
        auto writer = store->tryToLead();
        ASSERT_TRUE(writer);
        const auto step = writer->growRound(10);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->added, std::vector(early.begin(), early.begin() + 10));
        EXPECT_EQ(step->leafCount, 10u);
        roundId = step->roundId;
        // Not a round until its root is fixed: its seals would carry a wrong path.
        EXPECT_FALSE(store->item(ids[0])->roundId);
        EXPECT_TRUE(writer->pendingAnchors().empty());
    }  // the service stops here, as if killed

    // A new store and writer, which know of the open round only through what was stored.
    auto store = open();
    auto writer = store->tryToLead();
    ASSERT_TRUE(writer);
    const auto late = digests(5, "late");
    const auto lateIds = store->addSingles(info, late, {});
    ids.insert(ids.end(), lateIds.begin(), lateIds.end());
    size_t leafCount = 10;
    std::vector<sealformat::Digest> all = early;
    all.insert(all.end(), late.begin(), late.end());
    // Of 25 early items 10 are in, so 15 and the 5 late ones remain: two steps of 10, then an
    // empty one that still names the open round and shows that it can be closed.
    for (const size_t expected : {10u, 10u, 0u}) {
        const auto step = writer->growRound(10);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->roundId, roundId);
        EXPECT_EQ(step->added, std::vector(all.begin() + leafCount, all.begin() + leafCount + expected));
        leafCount += expected;
        EXPECT_EQ(step->leafCount, leafCount);
    }
    ASSERT_EQ(store->roundLeaves(roundId), all);
    const sealformat::MerkleTree tree(all);
    writer->closeRound(roundId, tree.root());

    // An item's index in the round is its leaf position, which its path depends on; it must follow
    // the order of registration even across the restart.
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto item = store->item(ids[i]);
        EXPECT_EQ(item->roundId, roundId);
        EXPECT_EQ(item->roundIndex, i);
    }
    const auto pending = writer->pendingAnchors();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].roundId, roundId);
    EXPECT_EQ(pending[0].root, tree.root());
    EXPECT_EQ(pending[0].source, "devledger");
    // With nothing waiting and no round open, no step comes back, so no empty round is started.
    EXPECT_FALSE(writer->growRound(10));
}

TEST_P(SealStoreTest, ARequestKeyRegistersOnceAndRefusesAnotherRequestUnderIt) {
    auto store = open();
    auto with = [&](const std::string& apiKey, const sealserver::RequestKey& request) {
        RegistrationInfo keyed = info;
        keyed.apiKey = apiKey;
        keyed.request = request;
        return keyed;
    };
    const auto hashes = digests(3, "keyed");
    const auto first = store->addSingles(with("key", key("r1", "three")), hashes, {"a", "b", "c"});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(store->addSingles(with("key", key("r1", "three")), hashes, {"a", "b", "c"}), first);
    // The same id of another account is another request.
    const auto other = store->addSingles(with("other", key("r1", "three")), hashes, {});
    // The other account's id follows directly on the first three, so the retry in between took
    // none.
    EXPECT_EQ(other.front(), first.back() + 1) << "the retry registered again";
    EXPECT_THROW(store->addSingles(with("key", key("r1", "changed")), hashes, {}),
                 sealserver::RequestConflict);

    const auto bulk = store->addBulk(with("key", key("b1", "bulk")), hashes[0], hashes);
    EXPECT_EQ(store->addBulk(with("key", key("b1", "bulk")), hashes[0], hashes), bulk);
    EXPECT_EQ(store->item(bulk)->memberCount, 3u);
    // A bulk takes one id whatever its member count, so the next item follows directly.
    EXPECT_EQ(store->addSingles(info, digests(1, "after"), {}).front(), bulk + 1);

    // Retries racing each other still register once.
    std::vector<std::vector<int64_t>> answers(8);
    std::vector<std::thread> retries;
    for (auto& answer : answers)
        retries.emplace_back(
            [&] { answer = store->addSingles(with("key", key("race", "race")), hashes, {}); });
    for (auto& retry : retries) retry.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, answers.front());
    // A retry that lost the race may have used up ids of the database's sequence; what matters is
    // that none of them names an item.
    const int64_t next = store->addSingles(info, digests(1, "last"), {}).front();
    ASSERT_GT(next, answers.front().back());
    // If the race gave ids 10 to 12 and the next registration got 15, then 13 and 14 must name no
    // item.
    for (int64_t id = answers.front().back() + 1; id < next; ++id)
        EXPECT_FALSE(store->item(id).has_value()) << "a losing retry registered item " << id;
}

TEST_P(SealStoreTest, ConcurrentRegistrationsEachGetTheirOwnItemsAndARefusedOneTakesNoOtherDown) {
    auto store = open();
    RegistrationInfo keyed = info;
    keyed.request = key("taken", "first");
    store->addSingles(keyed, digests(1, "first"), {});
    // From here on keyed pairs a used id with another digest, so each registration with it must be
    // refused.
    keyed.request = key("taken", "another");

    constexpr size_t kThreads = 8;
    constexpr size_t kRequests = 15;
    constexpr size_t kHashes = 4;
    std::vector<std::vector<std::pair<int64_t, sealformat::Digest>>> stored(kThreads);
    std::vector<size_t> refused(kThreads, 0);
    std::vector<std::thread> clients;
    for (size_t t = 0; t < kThreads; ++t)
        clients.emplace_back([&, t] {
            // Each thread is refused in every third round, offset by its number: thread 1 in
            // rounds 1, 4, 7, 10 and 13. That makes kRequests / 3 = 5 refusals, a count that is
            // the same for all threads only while kRequests is a multiple of 3.
            for (size_t r = 0; r < kRequests; ++r) {
                // Refusals among the registrations, so that some share a commit with them.
                if (r % 3 == t % 3) {
                    try {
                        store->addSingles(keyed, digests(1, "refused"), {});
                    } catch (const sealserver::RequestConflict&) {
                        ++refused[t];
                    }
                }
                const auto hashes = digests(kHashes, std::to_string(t) + "/" + std::to_string(r));
                const auto ids = store->addSingles(info, hashes, {});
                for (size_t i = 0; i < ids.size(); ++i) stored[t].emplace_back(ids[i], hashes[i]);
            }
        });
    for (auto& client : clients) client.join();

    std::set<int64_t> ids;
    for (size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(refused[t], kRequests / 3) << "thread " << t;
        ASSERT_EQ(stored[t].size(), kRequests * kHashes);
        for (const auto& [id, hash] : stored[t]) {
            EXPECT_TRUE(ids.insert(id).second) << "id " << id << " handed out twice";
            const auto item = store->item(id);
            ASSERT_TRUE(item);
            EXPECT_EQ(item->root, hash) << "id " << id;
        }
    }
    // Nothing stored twice, nothing of the refused requests stored.
    auto writer = store->tryToLead();
    ASSERT_TRUE(writer);
    // The limit lies above the total, so one step takes everything: the first item plus 8 x 15 x 4
    // = 480, which makes 481 leaves.
    const auto step = writer->growRound(100'000);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->leafCount, 1 + kThreads * kRequests * kHashes);
}

TEST_P(SealStoreTest, AStepOfManyItemsMovesThemAllInOrder) {
    auto store = open();
    const auto hashes = digests(2'500, "many");
    store->addSingles(info, hashes, {});
    auto writer = store->tryToLead();
    ASSERT_TRUE(writer);
    // The first step takes 2200 of 2500 items and the second the remaining 300, into the same
    // round and with the order kept across the boundary.
    const auto first = writer->growRound(2'200);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->added, std::vector(hashes.begin(), hashes.begin() + 2'200));
    EXPECT_EQ(first->leafCount, 2'200u);
    const auto rest = writer->growRound(2'200);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->roundId, first->roundId);
    EXPECT_EQ(rest->added, std::vector(hashes.begin() + 2'200, hashes.end()));
    EXPECT_EQ(rest->leafCount, hashes.size());
    EXPECT_EQ(store->roundLeaves(first->roundId), hashes);
}

TEST_P(SealStoreTest, OneWriterAtATimeAndWhatItNotedOutlivesIt) {
    auto store = open();
    const auto ids = store->addSingles(info, digests(2, "turn"), {});
    sealserver::PendingAnchor pending;
    {
        auto writer = store->tryToLead();
        ASSERT_TRUE(writer);
        EXPECT_FALSE(store->tryToLead());
        // A second instance on the same store waits too.
        if (GetParam() == Backend::Postgresql) {
            EXPECT_FALSE(open()->tryToLead());
        }
        const auto step = writer->growRound(100);
        ASSERT_TRUE(step);
        writer->closeRound(step->roundId, sealformat::MerkleTree(step->added).root());
        pending = writer->pendingAnchors().at(0);
        EXPECT_FALSE(writer->sentTransaction(pending));
        writer->noteSentTransaction(pending, "0xfirst");
        // A later note replaces the earlier one: the successor reads only the second.
        writer->noteSentTransaction(pending, "0xsecond");
    }
    // On PostgreSQL a separate store takes over, so the note must come from the database and not
    // from the first store's memory. Otherwise the same store leads again, once the block has
    // ended the first writer's turn.
    auto successor = GetParam() == Backend::Postgresql ? open() : nullptr;
    auto writer = (successor ? successor : store)->tryToLead();
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->sentTransaction(pending), "0xsecond");
    // An anchoring keeps every byte of a time-stamp token, zeros included.
    sealformat::Anchor anchor{"Local", "devledger", "record", 7};
    anchor.timeStampToken = {0x30, 0x00, 0xff, 0x00, 0x01};
    writer->recordAnchor(pending, anchor);
    EXPECT_TRUE(writer->pendingAnchors().empty());
    EXPECT_EQ(store->item(ids[1])->roundId, pending.roundId);
    EXPECT_EQ(store->anchorsOfRound(pending.roundId).at(0).anchor, anchor);
    EXPECT_EQ(store->findAnchor("Local", "devledger", "record")->anchor, anchor);
}

INSTANTIATE_TEST_SUITE_P(Stores, SealStoreTest, kEveryBackend, backendParamName);

TEST(PostgresTurn, ALeaderWhoseSessionEndedCanWriteNothingMore) {
    QV_SKIP_UNLESS_AVAILABLE(Backend::Postgresql);
    testsupport::ScratchDir dir;
    const auto config = configOn(Backend::Postgresql, dir.path());
    auto first = sealserver::openSealStore(config);
    auto second = sealserver::openSealStore(config);
    const RegistrationInfo info{"key", {"devledger"}, std::nullopt, std::nullopt, std::nullopt};
    first->addSingles(info, digests(3, "fenced"), {});
    auto stale = first->tryToLead();
    ASSERT_TRUE(stale);
    EXPECT_FALSE(second->tryToLead());

    // As the database does to a session that stayed silent too long.
    const std::string database = config.store.conninfo.substr(config.store.conninfo.rfind('=') + 1);
    // Ends the sessions that hold an advisory lock in this test's database; other databases on the
    // shared server are left alone.
    testsupport::PostgresProcess::shared().psql(
        "SELECT pg_terminate_backend(l.pid) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
        "WHERE l.locktype = 'advisory' AND d.datname = '" +
        database + "'");
    std::unique_ptr<sealserver::RoundWriter> successor;
    // pg_terminate_backend only sends a signal, so the lock may be held a moment longer and the
    // successor has to try again.
    ASSERT_TRUE(eventually(
        [&] {
            successor = second->tryToLead();
            return successor != nullptr;
        },
        std::chrono::seconds(10)));
    // The successor already leads, so the old writer has to fail and not write beside it.
    EXPECT_THROW(stale->growRound(10), sealserver::LeadershipLost);
    EXPECT_THROW(stale->keepTurn(), sealserver::LeadershipLost);
}
