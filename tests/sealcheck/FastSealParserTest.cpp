/*
 * Holds the quick seal parser to the format's own parser, which serves as the reference. One test
 * sends a table of intact and damaged seal texts through the quick parser in both its modes; what
 * it accepts is parsed again by the reference and compared proof by proof. The other test reads a
 * long sequence of one-proof seals whose paths overlap, and compares each anchored value with one
 * worked out from that proof alone. There the order of the calls matters, because a value must not
 * depend on the seal read before it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "SealCheckFixtures.h"
#include "sealcheck/FastSealParser.h"

using namespace sealchecktest;
using nlohmann::json;

namespace {

// A two-proof seal as the service writes it: a shared path, two anchors.
json serviceSeal() {
    sealformat::Proof ledger = ledgerProof("content", {"a", "b", "c"}, nullptr);
    ledger.path[1].kind = sealformat::StepKind::PrependThenSha256;
    // The copy is taken after the path edit and before an anchor is set, so both proofs share one
    // path and differ only in their anchors.
    sealformat::Proof ethereum = ledger;
    ledger.anchor = sealformat::Anchor{"Local", "devledger", std::string(64, 'd'), 1000};
    ethereum.anchor = sealformat::Anchor{"Ethereum", "4", "0x" + std::string(64, 'e'), 2000};
    return sealformat::makeIndividualSeal({ledger, ethereum},
                                          {{"docHash", sealformat::toHex(ledger.docHash)}});
}

void expectSameProofs(const std::vector<sealformat::ParsedProof>& quick,
                      const std::vector<sealformat::ParsedProof>& reference) {
    // Fatal, because the loop indexes both vectors up to the size of the first. It leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(quick.size(), reference.size());
    for (size_t i = 0; i < quick.size(); ++i) {
        EXPECT_EQ(quick[i].docHash, reference[i].docHash);
        EXPECT_EQ(quick[i].anchoredValue, reference[i].anchoredValue);
        EXPECT_EQ(quick[i].declaredAnchor, reference[i].declaredAnchor);
        EXPECT_EQ(quick[i].path, reference[i].path);
        EXPECT_EQ(quick[i].anchor, reference[i].anchor);
    }
}

}  // namespace

// The quick road may decline anything; what it accepts must read exactly as
// the format's own parser reads it, and what that parser refuses it must decline.
TEST(FastSealParser, AcceptsOnlyWhatTheFormatAcceptsWithTheSameResult) {
    const std::string good = serviceSeal().dump();
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // Each call edits a newly built seal, so changes never add up from case to case.
    auto edited = [](const std::function<void(json&)>& edit) {
        json seal = serviceSeal();
        edit(seal);
        return seal.dump();
    };
    // A text marked false need not be invalid for the format, since the quick parser may decline
    // more. The case of the doubled member puts a second "type" in front of the good text without
    // its opening brace.
    const std::vector<Case> cases = {
        {"the service's seal", good, true},
        {"spaces and another member order",
         " {\"proofs\":" + serviceSeal()["proofs"].dump(2) +
             ", \"type\":\"individual\", \"isComplete\":true } \n",
         true},
        {"an incomplete seal", edited([](json& s) {
             // The flag and the operations change together. Dropping the anchor while isComplete
             // stays true is a later case, and that one must be declined.
             s["isComplete"] = false;
             s["proofs"][1]["operations"].erase(s["proofs"][1]["operations"].end() - 2,
                                                s["proofs"][1]["operations"].end());
         }),
         true},
        {"a path that misses its anchor (kept for the checker)",
         edited([](json& s) { s["proofs"][0]["operations"][1]["hash"] = std::string(64, '0'); }), true},
        {"something after the object", good + "{}", false},
        {"a member twice", "{\"type\":\"individual\"," + good.substr(1), false},
        {"a nested unknown member", edited([](json& s) {
             s["extra"] = json::array({1, 2});
         }),
         false},
        {"a time with a fraction",
         edited([](json& s) { s["proofs"][0]["operations"].back()["insertedIntoBlockchainAt"] = 1.5; }),
         false},
        {"complete while a proof is not anchored",
         edited([](json& s) { s["proofs"][1]["operations"].erase(s["proofs"][1]["operations"].end() - 1); }),
         false},
        {"a step after the anchor", edited([](json& s) {
             // The added step is well formed, with 64 hex digits, so only its place behind the
             // anchor can get the seal declined.
             s["proofs"][0]["operations"].push_back(
                 {{"opcode", "APPEND_THEN_SHA256"}, {"hash", std::string(64, '1')}});
         }),
         false},
        {"a step hash with a non-hex digit",
         edited([](json& s) { s["proofs"][1]["operations"][2]["hash"] = std::string(63, 'a') + "g"; }),
         false},
        {"a short hash", edited([](json& s) { s["proofs"][0]["operations"][2]["hash"] = "abc"; }), false},
        {"an unknown opcode", edited([](json& s) { s["proofs"][0]["operations"][2]["opcode"] = "SHA256"; }),
         false},
        {"a bulk seal", edited([](json& s) { s["type"] = "bulk"; }), false},
        {"not JSON", good.substr(0, good.size() - 1), false},
        {"a time-stamp proof with its token", edited([](json& s) {
             // A reference into the seal, so the writes below change its last operation in place.
             // The two cases after this one leave the token out or spoil one character of it.
             json& stamp = s["proofs"][1]["operations"].back();
             stamp["blockchainGeneralName"] = "RFC3161";
             stamp["timeStampToken"] = "MAMCAQE=";
         }),
         true},
        {"a time-stamp proof without its token",
         edited([](json& s) { s["proofs"][1]["operations"].back()["blockchainGeneralName"] = "RFC3161"; }),
         false},
        {"a time-stamp token that is not base64", edited([](json& s) {
             json& stamp = s["proofs"][1]["operations"].back();
             stamp["blockchainGeneralName"] = "RFC3161";
             stamp["timeStampToken"] = "MAMC*QE=";
         }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<sealcheck::ReadSeal> quick = sealcheck::parseWellFormedSeal(c.text);
        // Not fatal, so one wrong case does not hide the results of the others.
        EXPECT_EQ(quick.has_value(), c.accepted);
        // A declined text is not shown to the reference, but the shape mode must decline it as
        // well, or the two modes would disagree on which seals are well formed.
        if (!quick) {
            EXPECT_FALSE(sealcheck::parseWellFormedSeal(c.text, sealcheck::SealEvaluation::Shape));
            continue;
        }
        const json parsed = json::parse(c.text);
        // Keep is needed for the case with the zeroed step hash, whose path no longer leads to its
        // declared anchor.
        const std::vector<sealformat::ParsedProof> reference =
            sealformat::parseIndividualSeal(parsed, sealformat::AnchorMismatch::Keep);
        expectSameProofs(quick->proofs, reference);
        // Only checking the shape accepts the same seals, with what the tree report reads.
        const std::optional<sealcheck::ReadSeal> shape =
            sealcheck::parseWellFormedSeal(c.text, sealcheck::SealEvaluation::Shape);
        ASSERT_TRUE(shape.has_value());
        EXPECT_EQ(shape->complete, quick->complete);
        ASSERT_EQ(shape->proofs.size(), reference.size());
        // Paths and anchored values are not compared here; the shape mode is held only to the
        // document hash and the anchor.
        for (size_t i = 0; i < reference.size(); ++i) {
            EXPECT_EQ(shape->proofs[i].docHash, reference[i].docHash);
            EXPECT_EQ(shape->proofs[i].anchor, reference[i].anchor);
        }
    }
}

// Paths are evaluated only up to where they meet the path evaluated before:
// whatever came before, each seal's values are those of its own path. Trees
// of 37 leaves (a leaf whose ancestor moves up alone has a shorter path),
// in and out of order, a seal twice, two files of the same content, seals
// of another tree in between, and a path whose upper steps are the last
// one's above a different node.
TEST(FastSealParser, PathsSharedWithTheSealBeforeEvaluateAsTheirOwn) {
    // Builds one proof for each leaf of a tree. The prefix keeps the trees apart, a0 to a36
    // against b0 to b36, except at leaf 20.
    auto sealsOf = [](const std::string& prefix) {
        std::vector<sealformat::Digest> leaves;
        for (int i = 0; i < 37; ++i) leaves.push_back(digestOfText(prefix + std::to_string(i)));
        // In the "a" tree leaves 5 and 20 now have the same hash, and leaf 20 of the "b" tree has
        // it too. Taking the document hash for the identity of a path would mix up these three.
        leaves[20] = digestOfText("a5");  // files of the same content, in one bulk and in two
        const sealformat::MerkleTree tree(leaves);
        std::vector<sealformat::Proof> proofs;
        for (size_t i = 0; i < leaves.size(); ++i) {
            sealformat::Proof proof;
            proof.docHash = leaves[i];
            proof.path = tree.path(i);
            // Both trees get this same last step above different roots. Equal steps therefore do
            // not mean equal values; the node below them has to be the same as well.
            proof.path.push_back({sealformat::StepKind::PrependThenSha256, digestOfText("round")});
            proof.anchor = sealformat::Anchor{"Local", "devledger", std::string(64, 'd'), 1000};
            proofs.push_back(proof);
        }
        return proofs;
    };
    const std::vector<sealformat::Proof> ours = sealsOf("a");
    const std::vector<sealformat::Proof> theirs = sealsOf("b");
    std::vector<sealformat::Proof> sequence(ours.begin(), ours.end());
    // Going back down from leaf 36 puts that seal twice in a row at the turn.
    sequence.insert(sequence.end(), ours.rbegin(), ours.rend());
    for (size_t i = 0; i < ours.size(); i += 5) sequence.push_back(ours[i]);
    // Even places come from one tree and odd places from the other, so the tree changes with every
    // seal.
    for (size_t i = 0; i < ours.size(); ++i) sequence.push_back(i % 2 == 0 ? ours[i] : theirs[i]);
    sealformat::Proof other = ours[3];  // ours[2]'s upper steps above another node
    other.docHash = digestOfText("elsewhere");
    other.path = ours[2].path;
    // Without its first step the path starts where the parent of leaf 2 stood, so the unrelated
    // hash takes that node's place under unchanged upper steps.
    other.path.erase(other.path.begin());
    // The altered proof stands between two readings of ours[2], so values carried over in either
    // direction would show. The last four seals share one document hash but lie on three different
    // paths.
    sequence.insert(sequence.end(), {ours[2], other, ours[2], ours[36], ours[35], ours[36], ours[5], ours[20],
                                     theirs[20], ours[5]});
    for (size_t i = 0; i < sequence.size(); ++i) {
        SCOPED_TRACE(i);
        const std::optional<sealcheck::ReadSeal> read =
            sealcheck::parseWellFormedSeal(sealformat::makeIndividualSeal({sequence[i]}).dump());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->proofs[0].anchoredValue, anchoredValueOf(sequence[i]));
    }
}
