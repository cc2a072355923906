/*
 * Checks how seals are written as JSON and read back. A proof is a list of operations that starts
 * with the document's hash, applies the path steps and, when anchored, ends with the computed
 * value and the place where it was anchored. An individual seal holds such proofs; a bulk seal
 * holds member hashes and may hold an anchor seal over their root. The malformed cases edit a
 * valid seal and expect a SealFormatError from the parser.
 */
#include <gtest/gtest.h>

#include <functional>

#include "SealTestData.h"
#include "sealformat/Seal.h"

using namespace sealformat;
using nlohmann::json;
using sealtest::bitcoinAnchor;
using sealtest::digestOf;
using sealtest::ethereumAnchor;
using sealtest::leaves;

namespace {

// Member 1 of a 3-member tree, anchored on two chains.
struct Fixture {
    // The fields are initialised in the order they are declared, and later ones use earlier ones,
    // so this order must stay.
    std::vector<Digest> members = leaves(3);
    MerkleTree tree{members};
    // Member 1 is the right half of the first pair, so its path is: prepend member 0, then append
    // member 2. The operations are thus 0 DOC_SHA256, 1 and 2 the steps, 3 ANCHOR_SHA256, 4
    // BLOCKCHAIN, and the malformed cases count on these indexes.
    Proof bitcoin{members[1], tree.path(1), bitcoinAnchor()};
    Proof ethereum{members[1], tree.path(1), ethereumAnchor()};
    json seal = makeIndividualSeal({bitcoin, ethereum}, {{"registeredAt", 1700000000000ull}});
};

}  // namespace

TEST(SealTest, ProofOperationsInOrderWithEvaluatedAnchor) {
    Fixture f;
    const json ops = proofToJson(f.bitcoin)["operations"];
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0], (json{{"opcode", "DOC_SHA256"}, {"docHash", toHex(f.members[1])}}));
    EXPECT_EQ(ops[1], (json{{"opcode", "PREPEND_THEN_SHA256"}, {"hash", toHex(f.members[0])}}));
    EXPECT_EQ(ops[2], (json{{"opcode", "APPEND_THEN_SHA256"}, {"hash", toHex(f.members[2])}}));
    // This hash was not given to the proof: proofToJson gets it by running the path from the
    // document's hash.
    EXPECT_EQ(ops[3], (json{{"opcode", "ANCHOR_SHA256"}, {"hash", toHex(f.tree.root())}}));
    EXPECT_EQ(ops[4], (json{{"opcode", "BLOCKCHAIN"},
                            {"blockchainGeneralName", "Bitcoin"},
                            {"instanceName", "main"},
                            {"blockChainId", "b1c0ffee"},
                            {"insertedIntoBlockchainAt", 1700000000123ull}}));
    // Without an anchor the proof stops after the path.
    EXPECT_EQ(proofToJson({f.members[1], f.tree.path(1), std::nullopt})["operations"].size(), 3u);
}

TEST(SealTest, IndividualSealCompleteOnlyWhenEveryProofIsAnchored) {
    Fixture f;
    Proof pending{f.members[1], f.tree.path(1), std::nullopt};
    // A seal without proofs counts as incomplete, although nothing in it is unanchored.
    const struct {
        std::vector<Proof> proofs;
        bool complete;
    } cases[] = {
        {{}, false}, {{pending}, false}, {{f.bitcoin, pending}, false}, {{f.bitcoin, f.ethereum}, true}};
    for (const auto& c : cases) {
        const json seal = makeIndividualSeal(c.proofs);
        EXPECT_EQ(seal["type"], "individual");
        EXPECT_EQ(seal["isComplete"], c.complete) << seal.dump();
        EXPECT_EQ(seal["proofs"].size(), c.proofs.size());
        // Incomplete seals are valid too, even the one without proofs; what parsing refuses is an
        // isComplete of true that the proofs do not bear out.
        EXPECT_NO_THROW(parseIndividualSeal(seal)) << seal.dump();
    }
}

TEST(SealTest, ExtraMembersAreCarriedButCannotOverrideTheFormat) {
    Fixture f;
    EXPECT_EQ(f.seal["registeredAt"], 1700000000000ull);
    // Names that belong to the format are refused rather than dropped, even where the value would
    // be right, as isComplete is here. The extras also have to be an object.
    EXPECT_THROW(makeIndividualSeal({f.bitcoin}, {{"isComplete", true}}), std::invalid_argument);
    EXPECT_THROW(makeIndividualSeal({f.bitcoin}, {{"type", "bulk"}}), std::invalid_argument);
    EXPECT_THROW(makeIndividualSeal({f.bitcoin}, json::array()), std::invalid_argument);
}

TEST(SealTest, ParsingRecoversWhatWasBuilt) {
    Fixture f;
    // Through text, as a seal travels.
    const std::vector<ParsedProof> parsed = parseIndividualSeal(json::parse(f.seal.dump()));
    ASSERT_EQ(parsed.size(), 2u);
    for (const ParsedProof& proof : parsed) {
        EXPECT_EQ(proof.docHash, f.members[1]);
        // anchoredValue is worked out from the path, declaredAnchor is what ANCHOR_SHA256 states;
        // in a valid seal they agree.
        EXPECT_EQ(proof.anchoredValue, f.tree.root());
        EXPECT_EQ(proof.declaredAnchor, f.tree.root());
        EXPECT_EQ(proof.path, f.tree.path(1));
    }
    EXPECT_EQ(parsed[0].anchor, bitcoinAnchor());
    EXPECT_EQ(parsed[1].anchor, ethereumAnchor());
    EXPECT_TRUE(allProofsAnchored(parsed));
}

TEST(SealTest, MalformedIndividualSealsAreRejectedWithOneLineReason) {
    using Edit = std::function<void(json&)>;
    // Counts from 0, while the messages count from 1, so an edit at op(1) is reported as operation
    // 2.
    auto op = [](size_t i) { return json::json_pointer("/proofs/0/operations/" + std::to_string(i)); };
    // A reason is a part of the expected message. A changed sibling is noticed only at the anchor,
    // where the path gives another value than ANCHOR_SHA256 states, so it shares its reason with
    // the wrong anchor. Taking away either of the last two operations is refused because
    // ANCHOR_SHA256 and BLOCKCHAIN have to come as a pair.
    const struct {
        const char* name;
        Edit edit;
        const char* reason;
    } cases[] = {
        {"not an object", [](json& s) { s = json::array(); }, "not a JSON object"},
        {"no type", [](json& s) { s.erase("type"); }, "\"type\" is missing"},
        {"bulk type", [](json& s) { s["type"] = "bulk"; }, "is not \"individual\""},
        {"no isComplete", [](json& s) { s.erase("isComplete"); }, "\"isComplete\" is missing"},
        {"isComplete text", [](json& s) { s["isComplete"] = "true"; }, "not a boolean"},
        {"proofs object", [](json& s) { s["proofs"] = json::object(); }, "not an array"},
        {"proof not object", [](json& s) { s["proofs"][0] = 5; }, "Proof 1: not a JSON object"},
        {"no operations", [](json& s) { s["proofs"][1].erase("operations"); },
         "Proof 2: member \"operations\""},
        {"empty operations", [](json& s) { s["proofs"][0]["operations"] = json::array(); },
         "non-empty array"},
        {"op not object", [&](json& s) { s[op(1)] = "x"; }, "operation 2: not a JSON object"},
        {"no opcode", [&](json& s) { s[op(1)].erase("opcode"); }, "\"opcode\" is missing"},
        {"doc not first", [&](json& s) { std::swap(s[op(0)], s[op(1)]); }, "must be DOC_SHA256"},
        {"doc twice", [&](json& s) { s[op(1)] = s[op(0)]; }, "may only be the first"},
        {"short docHash", [&](json& s) { s[op(0)]["docHash"] = "abc"; }, "not 64 hex digits"},
        {"numeric hash", [&](json& s) { s[op(1)]["hash"] = 7; }, "\"hash\" is not a string"},
        {"unknown opcode", [&](json& s) { s[op(1)]["opcode"] = "SHA256\nINJECTED"; }, "unknown opcode"},
        {"lower-case opcode", [&](json& s) { s[op(1)]["opcode"] = "prepend_then_sha256"; }, "unknown opcode"},
        {"wrong sibling", [&](json& s) { s[op(1)]["hash"] = toHex(digestOf("x")); },
         "differs from the value"},
        {"wrong anchor", [&](json& s) { s[op(3)]["hash"] = toHex(digestOf("x")); }, "differs from the value"},
        {"anchor without chain", [&](json& s) { s["proofs"][0]["operations"].erase(4); },
         "followed by BLOCKCHAIN"},
        {"chain without anchor", [&](json& s) { s["proofs"][0]["operations"].erase(3); },
         "without ANCHOR_SHA256"},
        {"step after anchor", [&](json& s) { s["proofs"][0]["operations"].push_back(s[op(1)]); },
         "followed by BLOCKCHAIN"},
        {"negative time", [&](json& s) { s[op(4)]["insertedIntoBlockchainAt"] = -1; }, "unsigned integer"},
        {"fractional time", [&](json& s) { s[op(4)]["insertedIntoBlockchainAt"] = 1.5; }, "unsigned integer"},
        {"no chain id", [&](json& s) { s[op(4)].erase("blockChainId"); }, "\"blockChainId\" is missing"},
        {"claims complete unanchored",
         [](json& s) {
             // Cutting from index 3 leaves DOC_SHA256 and the two steps, a valid pending proof.
             // The seal is wrong only because isComplete is still true.
             json& ops = s["proofs"][1]["operations"];
             ops.erase(ops.begin() + 3, ops.end());
         },
         "not every proof is anchored"},
        {"claims complete without proofs", [](json& s) { s["proofs"] = json::array(); }, "not every proof"},
    };
    for (const auto& c : cases) {
        // A new seal for each case, so that no edit carries over to the next.
        json seal = Fixture().seal;
        c.edit(seal);
        try {
            parseIndividualSeal(seal);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SealFormatError& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(c.reason), std::string::npos) << c.name << ": " << what;
            // The message must stay on one line even where the seal's own text could get into it:
            // the unknown opcode case has a line feed inside its opcode.
            EXPECT_EQ(what.find('\n'), std::string::npos) << c.name << ": " << what;
        }
    }
}

TEST(SealTest, BulkSealCarriesMembersAndOnlyAMatchingAnchor) {
    const std::vector<Digest> members = leaves(5);
    const json pending = makeBulkSeal("B-1", members, std::nullopt);
    // Without an anchor seal the member is left out; a null in its place would be refused by
    // parseBulkSeal.
    EXPECT_FALSE(pending.contains("anchorSeal"));
    EXPECT_EQ(pending["type"], "bulk");
    EXPECT_EQ(pending["memberHashes"][4], toHex(members[4]));

    const json anchored = makeBulkSeal("B-1", members, sealtest::anchorSealFor(MerkleTree(members).root()));
    const ParsedBulkSeal parsed = parseBulkSeal(json::parse(anchored.dump()));
    EXPECT_EQ(parsed.retrievalId, "B-1");
    EXPECT_EQ(parsed.members, members);
    ASSERT_TRUE(parsed.anchorSeal.has_value());
    EXPECT_EQ(*parsed.anchorSeal, anchored["anchorSeal"]);

    EXPECT_EQ(makeBulkSeal("B-1", MerkleTree(members), anchored["anchorSeal"]), anchored);

    // This anchor seal is valid by itself, but it proves member 0 and not the root of the five.
    EXPECT_THROW(makeBulkSeal("B-1", members, sealtest::anchorSealFor(members[0])), SealFormatError);
    EXPECT_THROW(makeBulkSeal("B-1", {}, std::nullopt), std::invalid_argument);
}

TEST(SealTest, MalformedBulkSealsAreRejected) {
    const std::vector<Digest> members = leaves(3);
    const json good = makeBulkSeal("B", members, sealtest::anchorSealFor(MerkleTree(members).root()));
    // Sixty-four times z has the right length, so that case is about the digits alone. The last
    // case shows that the anchor seal inside is parsed as well.
    const struct {
        const char* name;
        std::function<void(json&)> edit;
    } cases[] = {
        {"not an object", [](json& s) { s = "bulk"; }},
        {"individual type", [](json& s) { s["type"] = "individual"; }},
        {"no retrieval id", [](json& s) { s.erase("retrievalId"); }},
        {"no members", [](json& s) { s.erase("memberHashes"); }},
        {"empty members", [](json& s) { s["memberHashes"] = json::array(); }},
        {"member not hex", [](json& s) { s["memberHashes"][1] = std::string(64, 'z'); }},
        {"member a number", [](json& s) { s["memberHashes"][2] = 12; }},
        {"anchor seal null", [](json& s) { s["anchorSeal"] = nullptr; }},
        {"anchor seal malformed",
         [](json& s) { s["anchorSeal"]["proofs"][0]["operations"][0]["opcode"] = "X"; }},
    };
    // The unedited seal has to pass, or the refusals below would prove nothing about the edits.
    EXPECT_NO_THROW(parseBulkSeal(good));
    for (const auto& c : cases) {
        json seal = good;
        c.edit(seal);
        EXPECT_THROW(parseBulkSeal(seal), SealFormatError) << c.name;
    }
}

TEST(SealTest, AnchorPayloadIsTagThenValue) {
    const Digest value = digestOf("anchored");
    // Three tag bytes and the 32 bytes of the digest make 35.
    const std::array<uint8_t, 35> payload = anchorPayload(value);
    EXPECT_EQ(payload[0], 0x56);
    EXPECT_EQ(payload[1], 0x53);
    EXPECT_EQ(payload[2], 0x01);
    EXPECT_TRUE(std::equal(value.begin(), value.end(), payload.begin() + 3));
}

// A time-stamp proof carries its token in its BLOCKCHAIN operation, base64,
// and reads back byte for byte; one without a token that decodes is malformed.
TEST(SealTest, ATimeStampProofCarriesItsTokenAndNeedsOne) {
    const sealformat::Digest doc = *sealformat::digestFromHex(std::string(64, 'c'));
    sealformat::Anchor stamp{"RFC3161", "tsa", std::string(64, 'e'), 1234};
    // Three bytes fill four base64 characters without padding: 30 00 ff splits into the 6-bit
    // values 12, 0, 3 and 63, which are M, A, D and /.
    stamp.timeStampToken = {0x30, 0x00, 0xff};
    // The path is empty, so the anchored value is the document's hash itself.
    const nlohmann::json seal = sealformat::makeIndividualSeal({{doc, {}, stamp}});
    EXPECT_EQ(seal["proofs"][0]["operations"].back()["timeStampToken"], "MAD/");
    EXPECT_EQ(sealformat::parseIndividualSeal(seal).at(0).anchor, stamp);

    // The null entry means that the member is left out; it is not written as a value. MAD is one
    // character short of a base64 group, and 7 is no string.
    for (const nlohmann::json& token :
         {nlohmann::json(), nlohmann::json("MAD"), nlohmann::json(""), nlohmann::json(7)}) {
        SCOPED_TRACE(token.dump());
        nlohmann::json broken = seal;
        auto& op = broken["proofs"][0]["operations"].back();
        if (token.is_null())
            op.erase("timeStampToken");
        else
            op["timeStampToken"] = token;
        EXPECT_THROW(sealformat::parseIndividualSeal(broken), sealformat::SealFormatError);
    }
}
