#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "sealformat/MerkleTree.h"
#include "sealserver/SealStore.h"
#include "support/TestSupport.h"

using sealserver::RegistrationInfo;
using sealserver::SealStore;

namespace {

std::vector<sealformat::Digest> digests(size_t count, const std::string& seed) {
    std::vector<sealformat::Digest> out;
    for (const auto& hex : sealtest::someHashes(count, seed)) out.push_back(*sealformat::digestFromHex(hex));
    return out;
}

}  // namespace

TEST(SealStore, ARoundIsBuiltInStepsAndOneACrashLeftUnfinishedIsTakenUp) {
    testsupport::ScratchDir dir;
    const auto file = dir / "seals.sqlite";
    const RegistrationInfo info{"key", {"devledger"}, std::nullopt, std::nullopt};
    const auto early = digests(25, "early");
    std::vector<int64_t> ids;
    int64_t roundId = 0;
    {
        SealStore store(file);
        ids = store.addSingles(info, early, {});
        const auto step = store.growRound(10);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->added, std::vector(early.begin(), early.begin() + 10));
        EXPECT_EQ(step->leafCount, 10u);
        roundId = step->roundId;
        // Not a round until its root is fixed: its seals would carry a wrong path.
        EXPECT_FALSE(store.item(ids[0])->roundId);
        EXPECT_TRUE(store.pendingAnchors().empty());
    }  // the service stops here, as if killed

    SealStore store(file);
    const auto late = digests(5, "late");
    const auto lateIds = store.addSingles(info, late, {});
    ids.insert(ids.end(), lateIds.begin(), lateIds.end());
    size_t leafCount = 10;
    std::vector<sealformat::Digest> all = early;
    all.insert(all.end(), late.begin(), late.end());
    for (const size_t expected : {10u, 10u, 0u}) {
        const auto step = store.growRound(10);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->roundId, roundId);
        EXPECT_EQ(step->added, std::vector(all.begin() + leafCount, all.begin() + leafCount + expected));
        leafCount += expected;
        EXPECT_EQ(step->leafCount, leafCount);
    }
    ASSERT_EQ(store.roundLeaves(roundId), all);
    const sealformat::MerkleTree tree(all);
    store.closeRound(roundId, tree.root());

    for (size_t i = 0; i < ids.size(); ++i) {
        const auto item = store.item(ids[i]);
        EXPECT_EQ(item->roundId, roundId);
        EXPECT_EQ(item->roundIndex, i);
    }
    const auto pending = store.pendingAnchors();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].roundId, roundId);
    EXPECT_EQ(pending[0].root, tree.root());
    EXPECT_EQ(pending[0].source, "devledger");
    EXPECT_FALSE(store.growRound(10));
}
