/*
 * Builds the JSON of individual and bulk seals from proofs, paths and Merkle trees. Each proof
 * becomes an ordered list of operations, from the document hash through the path steps to the
 * anchor, and an individual seal gathers these lists. A bulk seal lists the leaves of a tree and
 * may embed an individual seal as its anchor, which is parsed first so that its proofs can be
 * compared with the tree's root.
 */
#include "sealformat/Seal.h"

#include <algorithm>
#include <stdexcept>

#include "core/CryptUtil.h"
#include "sealformat/TimeStampToken.h"

namespace sealformat {

namespace {

nlohmann::json stepToJson(const PathStep& step) {
    return {{"opcode", step.kind == StepKind::AppendThenSha256 ? kOpAppendThenSha256 : kOpPrependThenSha256},
            {"hash", toHex(step.sibling)}};
}

}  // namespace

// The 3 tag bytes and the 32 digest bytes fill the array exactly; a longer tag would need a larger
// array.
std::array<uint8_t, 35> anchorPayload(const Digest& anchoredValue) {
    std::array<uint8_t, 35> payload{};
    std::copy(kAnchorTag.begin(), kAnchorTag.end(), payload.begin());
    std::copy(anchoredValue.begin(), anchoredValue.end(), payload.begin() + kAnchorTag.size());
    return payload;
}

nlohmann::json proofToJson(const Proof& proof) {
    // Order matters from here on: the document hash comes first, the path steps follow from the
    // leaf upwards, and the anchor operations close the list.
    nlohmann::json operations = nlohmann::json::array();
    operations.push_back({{"opcode", kOpDocSha256}, {"docHash", toHex(proof.docHash)}});
    for (const PathStep& step : proof.path) operations.push_back(stepToJson(step));
    if (proof.anchor) {
        const Anchor& anchor = *proof.anchor;
        // The anchored value is computed from the path instead of being taken from the caller, so
        // it cannot disagree with the steps written before it.
        operations.push_back(
            {{"opcode", kOpAnchorSha256}, {"hash", toHex(applyPath(proof.docHash, proof.path))}});
        nlohmann::json blockchain{{"opcode", kOpBlockchain},
                                  {"blockchainGeneralName", anchor.blockchainGeneralName},
                                  {"instanceName", anchor.instanceName},
                                  {"blockChainId", anchor.blockChainId},
                                  {"insertedIntoBlockchainAt", anchor.insertedIntoBlockchainAt}};
        // The member is left out, not written empty, for an anchor without a token.
        if (!anchor.timeStampToken.empty())
            blockchain[kTimeStampTokenMember] = CryptUtil::base64Encode(anchor.timeStampToken);
        operations.push_back(std::move(blockchain));
    }
    return {{"operations", std::move(operations)}};
}

nlohmann::json makeIndividualSeal(const std::vector<Proof>& proofs, const nlohmann::json& extraMembers) {
    if (!extraMembers.is_object()) throw std::invalid_argument("Extra seal members must be a JSON object.");
    // Without this check the assignments further down would silently overwrite a caller's member
    // of the same name.
    for (const char* reserved : {"type", "isComplete", "proofs"})
        if (extraMembers.contains(reserved))
            throw std::invalid_argument(std::string("Extra seal members must not set \"") + reserved + "\".");
    nlohmann::json seal = extraMembers;
    nlohmann::json jsonProofs = nlohmann::json::array();
    for (const Proof& proof : proofs) jsonProofs.push_back(proofToJson(proof));
    // all_of is true for an empty list, so a seal without proofs needs the separate test to count
    // as incomplete.
    bool complete = !proofs.empty() && std::all_of(proofs.begin(), proofs.end(),
                                                   [](const Proof& p) { return p.anchor.has_value(); });
    seal["type"] = "individual";
    seal["isComplete"] = complete;
    seal["proofs"] = std::move(jsonProofs);
    return seal;
}

nlohmann::json makeBulkSeal(const std::string& retrievalId, const std::vector<Digest>& members,
                            const std::optional<nlohmann::json>& anchorSeal) {
    // Checked before the tree is built, whose constructor would refuse an empty list with a less
    // specific message.
    if (members.empty()) throw std::invalid_argument("A bulk seal needs at least one member hash.");
    return makeBulkSeal(retrievalId, MerkleTree(members), anchorSeal);
}

nlohmann::json makeBulkSeal(const std::string& retrievalId, const MerkleTree& tree,
                            const std::optional<nlohmann::json>& anchorSeal) {
    nlohmann::json hashes = nlohmann::json::array();
    // Leaf order is kept because the root depends on it: swapping two different members would give
    // another root.
    for (const Digest& member : tree.leaves()) hashes.push_back(toHex(member));
    nlohmann::json seal{{"type", "bulk"}, {"retrievalId", retrievalId}, {"memberHashes", std::move(hashes)}};
    // Parsing uses the default mismatch mode, so an anchor seal whose declared anchor value does
    // not match its operations is refused as well. Without an anchor seal the member is simply
    // absent.
    if (anchorSeal) {
        // Refuse to hand out a bulk seal whose anchor does not cover its members.
        for (const ParsedProof& proof : parseIndividualSeal(*anchorSeal))
            if (proof.docHash != tree.root())
                throw SealFormatError(
                    "The anchor seal does not start from the Merkle root of the member hashes.");
        seal["anchorSeal"] = *anchorSeal;
    }
    return seal;
}

// Applies to parsed proofs the same completeness rule that makeIndividualSeal applies when
// writing: no proofs means not anchored.
bool allProofsAnchored(const std::vector<ParsedProof>& proofs) {
    return !proofs.empty() && std::all_of(proofs.begin(), proofs.end(),
                                          [](const ParsedProof& p) { return p.anchor.has_value(); });
}

}  // namespace sealformat
