/*
 * Checks the shape of the Merkle tree and that its paths prove membership. Small trees are
 * compared with roots computed outside the class; for larger ones applyPath runs from a leaf over
 * its path and has to end at the root. Steps are ordered from leaf to root, each naming the
 * sibling and the side on which it is joined.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "SealTestData.h"
#include "sealformat/MerkleTree.h"
#include "support/TestSupport.h"

using namespace sealformat;
using sealtest::bytesOf;
using sealtest::leaves;
using testsupport::sha256HexOf;

TEST(MerkleTreeTest, EmptyTreeIsRejected) { EXPECT_THROW(MerkleTree({}), std::invalid_argument); }

TEST(MerkleTreeTest, SingleLeafIsItsOwnRoot) {
    const MerkleTree tree(leaves(1));
    EXPECT_EQ(tree.root(), leaves(1)[0]);
    EXPECT_EQ(tree.leafCount(), 1u);
    EXPECT_TRUE(tree.path(0).empty());
    EXPECT_THROW(tree.path(1), std::out_of_range);
}

// Roots and paths of small trees, the roots computed with the openssl command.
TEST(MerkleTreeTest, SmallTreesKnownAnswers) {
    using K = StepKind;
    const std::vector<Digest> l = leaves(3);
    // A parent hashes the 64 raw bytes of its two children, not their hex text.
    const std::string p01 = sha256HexOf(bytesOf(l[0]) + bytesOf(l[1]));
    const Digest p01Digest = *digestFromHex(p01);
    const struct {
        size_t count;
        std::string root;
        std::vector<std::vector<PathStep>> paths;
    } cases[] = {
        {2, p01, {{{K::AppendThenSha256, l[1]}}, {{K::PrependThenSha256, l[0]}}}},
        // The third leaf has no sibling on the first level and moves up unchanged.
        {3,
         sha256HexOf(bytesOf(p01Digest) + bytesOf(l[2])),
         {{{K::AppendThenSha256, l[1]}, {K::AppendThenSha256, l[2]}},
          {{K::PrependThenSha256, l[0]}, {K::AppendThenSha256, l[2]}},
          {{K::PrependThenSha256, p01Digest}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const MerkleTree tree(leaves(c.count));
        EXPECT_EQ(toHex(tree.root()), c.root);
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(tree.path(i), c.paths[i]) << "leaf " << i;
    }
}

TEST(MerkleTreeTest, EveryPathLeadsToTheRootForSmallAndOddSizes) {
    for (size_t count : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u, 17u, 31u, 33u}) {
        const std::vector<Digest> l = leaves(count);
        const MerkleTree tree(l);
        // A path has at most one step for each level: 5 leaves allow 3, a single leaf allows 0.
        // Where a node has no sibling the path is shorter, since moving up adds no step.
        const size_t maxSteps = static_cast<size_t>(std::ceil(std::log2(static_cast<double>(count))));
        for (size_t i = 0; i < count; ++i) {
            const std::vector<PathStep> path = tree.path(i);
            EXPECT_LE(path.size(), maxSteps) << count << " leaves, leaf " << i;
            EXPECT_EQ(applyPath(l[i], path), tree.root()) << count << " leaves, leaf " << i;
            // With one leaf the neighbour is the leaf itself, and its empty path does lead to the
            // root.
            if (count > 1) {
                EXPECT_NE(applyPath(l[(i + 1) % count], path), tree.root());
            }
        }
    }
}

TEST(MerkleTreeTest, OrderOfLeavesMatters) {
    std::vector<Digest> l = leaves(5);
    const Digest root = MerkleTree(l).root();
    std::swap(l[3], l[4]);
    EXPECT_NE(MerkleTree(l).root(), root);
}

TEST(MerkleTreeTest, HundredThousandLeavesSpotChecked) {
    const std::vector<Digest> l = leaves(100000);
    const MerkleTree tree(l);
    EXPECT_EQ(tree.leafCount(), 100000u);
    std::mt19937 random(42);
    // The two ends, and both sides of index 65536, where the full left subtree stops.
    std::vector<size_t> spots = {0, 1, 65535, 65536, 99998, 99999};
    for (int i = 0; i < 50; ++i) spots.push_back(random() % l.size());
    for (size_t i : spots) {
        const std::vector<PathStep> path = tree.path(i);
        // 100000 lies between 2^16 and 2^17, so 17 levels are enough.
        EXPECT_LE(path.size(), 17u);
        EXPECT_EQ(applyPath(l[i], path), tree.root()) << "leaf " << i;
    }
    // The leaves after 2^16 have no partner subtree on the top level but one.
    EXPECT_EQ(tree.path(65536).back().kind, StepKind::PrependThenSha256);
    std::vector<PathStep> tampered = tree.path(12345);
    // One flipped bit in one sibling has to spoil the whole path.
    tampered[3].sibling[0] ^= 1;
    EXPECT_NE(applyPath(l[12345], tampered), tree.root());
}
