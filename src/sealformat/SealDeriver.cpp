#include "sealformat/SealDeriver.h"

#include <cstring>
#include <stdexcept>

namespace sealformat {

namespace {

const char* opcodeOf(StepKind kind) {
    return kind == StepKind::AppendThenSha256 ? kOpAppendThenSha256 : kOpPrependThenSha256;
}

}  // namespace

size_t DigestHasher::operator()(const Digest& digest) const noexcept {
    size_t value;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
}

SealDeriver::SealDeriver(const ParsedBulkSeal& bulk) : members_(bulk.members), tree_(bulk.members) {
    if (!bulk.anchorSeal) throw SealFormatError("The bulk seal has no anchor seal yet.");
    const std::vector<ParsedProof> anchorProofs = parseIndividualSeal(*bulk.anchorSeal);
    for (const ParsedProof& proof : anchorProofs)
        if (proof.docHash != tree_.root())
            throw SealFormatError("The anchor seal does not start from the Merkle root of the member hashes.");
    complete_ = allProofsAnchored(anchorProofs);

    for (const nlohmann::json& proof : bulk.anchorSeal->at("proofs")) {
        const nlohmann::json& operations = proof.at("operations");
        // The anchor's own operations are carried unchanged, extra fields included.
        nlohmann::json tail(operations.begin() + 1, operations.end());
        std::string text;
        for (const nlohmann::json& op : tail) {
            text += ',';
            text += op.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        }
        anchorTails_.push_back(std::move(tail));
        anchorTailTexts_.push_back(std::move(text));
    }

    index_.reserve(members_.size());
    for (size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i], i);
}

std::optional<size_t> SealDeriver::indexOf(const Digest& memberHash) const {
    auto it = index_.find(memberHash);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

nlohmann::json SealDeriver::derive(size_t memberIndex) const {
    const Digest& memberHash = members_.at(memberIndex);
    nlohmann::json head = nlohmann::json::array();
    head.push_back({{"opcode", kOpDocSha256}, {"docHash", toHex(memberHash)}});
    for (const PathStep& step : tree_.path(memberIndex))
        head.push_back({{"opcode", opcodeOf(step.kind)}, {"hash", toHex(step.sibling)}});

    nlohmann::json proofs = nlohmann::json::array();
    for (const nlohmann::json& tail : anchorTails_) {
        nlohmann::json operations = head;
        for (const nlohmann::json& op : tail) operations.push_back(op);
        proofs.push_back({{"operations", std::move(operations)}});
    }
    return {{"type", "individual"},
            {"isComplete", complete_},
            {"proofs", std::move(proofs)},
            {"docHash", toHex(memberHash)}};
}

void SealDeriver::appendDerivedText(size_t memberIndex, std::string& out) const {
    const Digest& memberHash = members_.at(memberIndex);
    const std::string hashHex = toHex(memberHash);
    // Members in the JSON library's order (ascending names), compact.
    std::string head = "{\"docHash\":\"" + hashHex + "\",\"opcode\":\"" + kOpDocSha256 + "\"}";
    for (const PathStep& step : tree_.path(memberIndex)) {
        head += ",{\"hash\":\"";
        head += toHex(step.sibling);
        head += "\",\"opcode\":\"";
        head += opcodeOf(step.kind);
        head += "\"}";
    }
    out += "{\"docHash\":\"";
    out += hashHex;
    out += "\",\"isComplete\":";
    out += complete_ ? "true" : "false";
    out += ",\"proofs\":[";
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
