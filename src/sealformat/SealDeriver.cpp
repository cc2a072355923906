/*
 * Turns a bulk seal into one individual seal per member hash. The member's Merkle path leads from
 * its hash to the tree root, and the anchor seal's operations continue from there, so each derived
 * proof is the path followed by one anchor tail. anchorPartOf checks that the anchor starts at the
 * root before its tails are used. deriveIndividualSeal does everything for one call, while
 * SealDeriver prepares tree, index and tails in its constructor and its const methods only read
 * them.
 */
#include "sealformat/SealDeriver.h"

#include <cstring>
#include <stdexcept>

#include "core/Util.h"

namespace sealformat {

namespace {

using nlohmann::json;

const char* opcodeOf(StepKind kind) {
    return kind == StepKind::AppendThenSha256 ? kOpAppendThenSha256 : kOpPrependThenSha256;
}

// What every derived seal takes over from the anchor seal.
struct AnchorPart {
    std::vector<json> tails;  // per proof: its operations after DOC_SHA256
    bool complete = false;
};

// Parsing first is what makes the later slicing valid: parseIndividualSeal has then established
// that every proof has a non-empty operations array beginning with DOC_SHA256.
AnchorPart anchorPartOf(const ParsedBulkSeal& bulk, const Digest& root) {
    if (!bulk.anchorSeal) throw SealFormatError("The bulk seal has no anchor seal yet.");
    const std::vector<ParsedProof> proofs = parseIndividualSeal(*bulk.anchorSeal);
    for (const ParsedProof& proof : proofs)
        if (proof.docHash != root)
            throw SealFormatError(
                "The anchor seal does not start from the Merkle root of the member hashes.");
    AnchorPart part;
    part.complete = allProofsAnchored(proofs);
    for (const json& proof : bulk.anchorSeal->at("proofs")) {
        // Skips the anchor's DOC_SHA256, because the member's path already evaluates to that root.
        // From DOC, ANCHOR, BLOCKCHAIN the tail keeps the last two.
        const json& operations = proof.at("operations");
        // The anchor's own operations are carried unchanged, extra fields included.
        part.tails.emplace_back(operations.begin() + 1, operations.end());
    }
    return part;
}

json derivedSeal(const Digest& memberHash, const std::vector<PathStep>& path, const AnchorPart& anchor) {
    json head = json::array();
    head.push_back({{"opcode", kOpDocSha256}, {"docHash", toHex(memberHash)}});
    for (const PathStep& step : path)
        head.push_back({{"opcode", opcodeOf(step.kind)}, {"hash", toHex(step.sibling)}});

    json proofs = json::array();
    for (const json& tail : anchor.tails) {
        // Each proof gets its own copy of the head, since the path is the same for every anchor
        // tail.
        json operations = head;
        for (const json& op : tail) operations.push_back(op);
        proofs.push_back({{"operations", std::move(operations)}});
    }
    return {{"type", "individual"},
            {"isComplete", anchor.complete},
            {"proofs", std::move(proofs)},
            {"docHash", toHex(memberHash)}};
}

}  // namespace

size_t DigestHasher::operator()(const Digest& digest) const noexcept {
    size_t value;
    // memcpy reads the leading bytes without any alignment requirement on the digest's storage.
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
}

json deriveIndividualSeal(const ParsedBulkSeal& bulk, const MerkleTree& tree, size_t memberIndex) {
    const AnchorPart anchor = anchorPartOf(bulk, tree.root());
    if (memberIndex >= bulk.members.size())
        throw std::out_of_range("Member index " + std::to_string(memberIndex) + " is past the members.");
    const Digest& memberHash = bulk.members[memberIndex];
    const std::vector<PathStep> path = tree.path(memberIndex);
    // A tree over other leaves would give a seal that does not verify.
    if (applyPath(memberHash, path) != tree.root())
        throw SealFormatError("The member hash is not leaf " + std::to_string(memberIndex + 1) +
                              " of the tree.");
    return derivedSeal(memberHash, path, anchor);
}

// Defines the type the header only declares, so AnchorPart can stay local to this source file.
struct SealDeriver::AnchorOps : AnchorPart {};

SealDeriver::SealDeriver(const ParsedBulkSeal& bulk) : tree_(bulk.members) {
    AnchorPart part = anchorPartOf(bulk, tree_.root());
    complete_ = part.complete;
    for (const json& tail : part.tails) {
        std::string text;
        for (const json& op : tail) {
            // The leading comma lets a tail follow the head directly: two operations become
            // ",{...},{...}", and an empty tail adds nothing.
            text += ',';
            text += op.dump();
        }
        anchorTailTexts_.push_back(std::move(text));
    }
    anchor_ = std::make_shared<const AnchorOps>(AnchorOps{std::move(part)});

    const std::vector<Digest>& members = tree_.leaves();
    index_.reserve(members.size());
    // emplace keeps an existing entry, so of duplicate hashes the lowest index stays, as indexOf
    // promises.
    for (size_t i = 0; i < members.size(); ++i) index_.emplace(members[i], i);
}

std::optional<size_t> SealDeriver::indexOf(const Digest& memberHash) const {
    auto it = index_.find(memberHash);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

json SealDeriver::derive(size_t memberIndex) const {
    return derivedSeal(tree_.leaves().at(memberIndex), tree_.path(memberIndex), *anchor_);
}

void SealDeriver::appendDerivedText(size_t memberIndex, std::string& out) const {
    // at() throws for an index past the members before anything is appended, so out is then
    // unchanged.
    const std::string hashHex = toHex(tree_.leaves().at(memberIndex));
    // Members in the JSON library's order (ascending names), compact, so the
    // text equals derive(memberIndex).dump().
    std::string head = "{\"docHash\":\"" + hashHex + "\",\"opcode\":\"" + kOpDocSha256 + "\"}";
    for (const PathStep& step : tree_.path(memberIndex)) {
        head += ",{\"hash\":\"";
        Util::appendHex(head, step.sibling.data(), step.sibling.size());
        head += "\",\"opcode\":\"";
        head += opcodeOf(step.kind);
        head += "\"}";
    }
    out += "{\"docHash\":\"";
    out += hashHex;
    out += "\",\"isComplete\":";
    out += complete_ ? "true" : "false";
    out += ",\"proofs\":[";
    // Without proofs the loop adds nothing and the text reads "proofs":[].
    for (size_t p = 0; p < anchorTailTexts_.size(); ++p) {
        if (p > 0) out += ',';
        out += "{\"operations\":[";
        out += head;
        out += anchorTailTexts_[p];
        out += "]}";
    }
    out += "],\"type\":\"individual\"}";
}

}  // namespace sealformat
