/*
 * Checks that a bulk seal, with one anchor seal over the Merkle root of its members, can be turned
 * into an individual seal for each member. A derived seal starts at the member's hash, climbs the
 * tree to the root and goes on with the operations of the anchor seal. deriveIndividualSeal is
 * given the tree, while SealDeriver is built from the parsed bulk seal alone; both have to give
 * the same result.
 */
#include <gtest/gtest.h>

#include "SealTestData.h"
#include "sealformat/SealDeriver.h"

using namespace sealformat;
using nlohmann::json;
using sealtest::leaves;

namespace {

// Goes through parseBulkSeal so that the tests start from the form a reader of a seal gets.
ParsedBulkSeal bulkOf(const std::vector<Digest>& members, const json& anchorSeal) {
    return parseBulkSeal(makeBulkSeal("B-7", members, anchorSeal));
}

}  // namespace

TEST(SealDeriverTest, DerivedSealsLeadFromEachMemberToTheAnchors) {
    const std::vector<Digest> members = leaves(5);
    const MerkleTree tree(members);
    const ParsedBulkSeal bulk = bulkOf(members, sealtest::anchorSealFor(tree.root()));
    for (size_t i = 0; i < members.size(); ++i) {
        const json seal = deriveIndividualSeal(bulk, tree, i);
        EXPECT_EQ(seal["isComplete"], true);
        EXPECT_EQ(seal["docHash"], toHex(members[i]));
        const std::vector<ParsedProof> proofs = parseIndividualSeal(seal);
        // One proof for each anchor of the anchor seal, in the same order.
        ASSERT_EQ(proofs.size(), 2u);
        for (const ParsedProof& proof : proofs) {
            EXPECT_EQ(proof.docHash, members[i]);
            EXPECT_EQ(proof.anchoredValue, tree.root());
            EXPECT_EQ(proof.path, tree.path(i));
        }
        EXPECT_EQ(proofs[0].anchor, sealtest::bitcoinAnchor());
        EXPECT_EQ(proofs[1].anchor, sealtest::ethereumAnchor());
    }
    EXPECT_THROW(deriveIndividualSeal(bulk, tree, 5), std::out_of_range);
}

// The anchor seal may itself climb further (a batch of batches) and carry
// fields of its own; the derived seal keeps its operations as they are.
TEST(SealDeriverTest, AnchorOperationsAreCarriedUnchanged) {
    const std::vector<Digest> members = leaves(7);
    const MerkleTree tree(members);
    const Digest other = sealtest::digestOf("other batch");
    // This becomes four operations: DOC_SHA256, the step, ANCHOR_SHA256 and BLOCKCHAIN, so index 2
    // below is ANCHOR_SHA256.
    Proof upper{
        tree.root(), {{StepKind::AppendThenSha256, other}}, Anchor{"Ethereum", "4", "0x\u00e9t\"\\", 5}};
    json anchorSeal = makeIndividualSeal({upper});
    anchorSeal["proofs"][0]["operations"][2]["note"] = "kept";

    const ParsedBulkSeal bulk = bulkOf(members, anchorSeal);
    const json seal = deriveIndividualSeal(bulk, tree, 6);
    const json& ops = seal["proofs"][0]["operations"];
    // The anchor seal's DOC_SHA256 is dropped, as the member's path already arrives at that root,
    // which leaves 3 of its 4 operations. Member 6 of 7 has no sibling on the first level, so its
    // path has 2 steps and the sum is 6; the note moves from index 2 to index 4.
    EXPECT_EQ(ops.size(), 1 + tree.path(6).size() + 3);
    EXPECT_EQ(ops[ops.size() - 2]["note"], "kept");
    EXPECT_EQ(parseIndividualSeal(seal)[0].anchoredValue, sha256Concat(tree.root(), other));
}

TEST(SealDeriverTest, DeriverAgreesWithDeriveIndividualSealAsValueAndText) {
    // One member gives an empty path; 6 and 9 give trees in which nodes move up without a sibling.
    for (size_t count : {1u, 2u, 6u, 9u}) {
        const std::vector<Digest> members = leaves(count);
        const MerkleTree tree(members);
        json anchorSeal = sealtest::anchorSealFor(tree.root());
        // The quotes and the non-ASCII letter have to come out of appendDerivedText exactly as
        // dump() writes them.
        anchorSeal["proofs"][1]["operations"][2]["blockChainId"] = "0x\u00fcber \"quoted\"";
        const ParsedBulkSeal bulk = bulkOf(members, anchorSeal);
        const SealDeriver deriver(bulk);
        EXPECT_TRUE(deriver.isComplete());
        for (size_t i = 0; i < count; ++i) {
            const json expected = deriveIndividualSeal(bulk, tree, i);
            EXPECT_EQ(deriver.derive(i), expected);
            // Text already in the string has to stay in front of the seal.
            std::string text = "prefix";
            deriver.appendDerivedText(i, text);
            EXPECT_EQ(text, "prefix" + expected.dump()) << count << " members, member " << i;
        }
    }
}

TEST(SealDeriverTest, IndexFindsFirstOccurrenceOnly) {
    std::vector<Digest> members = leaves(4);
    members.push_back(members[1]);  // two identical files registered together
    const SealDeriver deriver(bulkOf(members, sealtest::anchorSealFor(MerkleTree(members).root())));
    EXPECT_EQ(deriver.indexOf(members[1]), 1u);
    EXPECT_EQ(deriver.indexOf(members[3]), 3u);
    EXPECT_FALSE(deriver.indexOf(sealtest::digestOf("stranger")).has_value());
}

TEST(SealDeriverTest, PartlyAnchoredBulkSealGivesIncompleteSeals) {
    const std::vector<Digest> members = leaves(3);
    const Digest root = MerkleTree(members).root();
    // Two proofs of the same root, one still waiting: a single unanchored proof makes the derived
    // seals incomplete, but they still parse.
    const json anchorSeal =
        makeIndividualSeal({{root, {}, sealtest::bitcoinAnchor()}, {root, {}, std::nullopt}});
    const ParsedBulkSeal bulk = bulkOf(members, anchorSeal);
    const SealDeriver deriver(bulk);
    EXPECT_FALSE(deriver.isComplete());
    const json seal = deriver.derive(2);
    EXPECT_EQ(seal["isComplete"], false);
    EXPECT_NO_THROW(parseIndividualSeal(seal));
}

TEST(SealDeriverTest, RefusesBulkSealsItCannotDeriveFrom) {
    const std::vector<Digest> members = leaves(3);
    const MerkleTree tree(members);
    ParsedBulkSeal noAnchor = bulkOf(members, sealtest::anchorSealFor(tree.root()));
    noAnchor.anchorSeal.reset();
    EXPECT_THROW(SealDeriver{noAnchor}, SealFormatError);
    EXPECT_THROW(deriveIndividualSeal(noAnchor, tree, 0), SealFormatError);

    // An anchor seal over other members must not yield seals for these.
    ParsedBulkSeal foreign = bulkOf(members, sealtest::anchorSealFor(tree.root()));
    // Swapped in after parsing, because makeBulkSeal itself refuses an anchor seal over another
    // root.
    foreign.anchorSeal = sealtest::anchorSealFor(MerkleTree(leaves(3, "other-")).root());
    EXPECT_THROW(SealDeriver{foreign}, SealFormatError);
    EXPECT_THROW(deriveIndividualSeal(foreign, tree, 0), SealFormatError);
}
