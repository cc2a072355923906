#include "sealcheck/FastSealParser.h"

#include <simdjson.h>

#include "core/CryptUtil.h"
#include "sealcheck/HexDigits.h"
#include "sealformat/TimeStampToken.h"

namespace sealcheck {

namespace {

namespace od = simdjson::ondemand;
using sealformat::Digest;
using sealformat::ParsedProof;

// The members of one operation that this system reads, each at most once.
struct Operation {
    std::string_view opcode;
    std::optional<Digest> docHash;
    std::optional<std::string_view> hash;  // decoded only where the caller needs its value
    std::optional<std::string_view> generalName;
    std::optional<std::string_view> instanceName;
    std::optional<std::string_view> chainId;
    std::optional<uint64_t> insertedAt;
    std::optional<std::string_view> timeStampToken;
    bool hasOpcode = false;
};

// Stores a string member; false for a second one or a wrong type.
bool takeString(od::value value, std::optional<std::string_view>& slot) {
    std::string_view text;
    if (slot || value.get_string().get(text)) return false;
    slot = text;
    return true;
}

// Exactly 64 hex digits of either case, as sealformat::digestFromHex reads them.
bool decodeDigest(std::string_view text, Digest& digest) {
    return text.size() == 2 * digest.size() && decodeHexDigits(text, digest.data());
}

bool takeDigest(od::value value, std::optional<Digest>& slot) {
    std::string_view text;
    if (slot || value.get_string().get(text)) return false;
    return decodeDigest(text, slot.emplace());
}

// A member this system does not read: taken only when it is a scalar that
// parses, since a skipped value is not checked by the parser.
bool skipScalar(od::value value) {
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
        case od::json_type::string: {
            std::string_view text;
            return !value.get_string().get(text);
        }
        case od::json_type::number: {
            double number = 0;
            return !value.get_double().get(number);
        }
        case od::json_type::boolean: {
            bool flag = false;
            return !value.get_bool().get(flag);
        }
        case od::json_type::null:
            return value.is_null();
        default:
            return false;
    }
}

// Exactly 64 hex digits of either case, as digestFromHex accepts, without
// decoding them: the tree report checks path steps it never evaluates.
bool isHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    // Byte arithmetic throughout, so that the loop runs on vector registers.
    uint8_t notHex = 0;
    for (size_t i = 0; i < 64; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        const uint8_t digit = static_cast<uint8_t>(c - '0');
        const uint8_t letter = static_cast<uint8_t>((c | 0x20) - 'a');
        notHex |= static_cast<uint8_t>((digit > 9) & (letter > 5));
    }
    return notHex == 0;
}

bool readOperation(od::value value, Operation& op) {
    od::object object;
    if (value.get_object().get(object)) return false;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        od::value member = field.value();
        bool ok = true;
        if (key == "opcode") {
            ok = !op.hasOpcode && !member.get_string().get(op.opcode);
            op.hasOpcode = true;
        } else if (key == "docHash") {
            ok = takeDigest(member, op.docHash);
        } else if (key == "hash") {
            ok = takeString(member, op.hash) && isHexDigest(*op.hash);
        } else if (key == "blockchainGeneralName") {
            ok = takeString(member, op.generalName);
        } else if (key == "instanceName") {
            ok = takeString(member, op.instanceName);
        } else if (key == "blockChainId") {
            ok = takeString(member, op.chainId);
        } else if (key == sealformat::kTimeStampTokenMember) {
            ok = takeString(member, op.timeStampToken);
        } else if (key == "insertedIntoBlockchainAt") {
            uint64_t at = 0;
            ok = !op.insertedAt && !member.get_uint64().get(at);
            op.insertedAt = at;
        } else {
            ok = skipScalar(member);
        }
        if (!ok) return false;
    }
    return op.hasOpcode;
}

// The path evaluated last on this thread, node by node. The files of one
// bulk share the upper part of their paths, siblings all but the first
// step: a path is evaluated up to the first node where it meets the last
// one with the same steps above, which spares most of a path's SHA-256
// calls (20 for a bulk of 100,000 files) when a tree is checked in order.
struct EvaluatedPath {
    std::vector<sealformat::PathStep> steps;
    std::vector<Digest> nodes;  // nodes[k]: the value steps[k] is applied to
    Digest top{};               // the value all steps lead to

    Digest evaluate(const Digest& start, const std::vector<sealformat::PathStep>& path) {
        // Step k of `path` stands where step k + lift of the last path stood,
        // the two aligned at the top; from `shared` on, the steps are the same.
        const size_t count = path.size();
        const size_t lift = steps.size() - count;  // modulo 2^64: only added to k >= shared
        size_t shared = count;
        while (shared > 0 && shared + steps.size() > count && path[shared - 1] == steps[shared - 1 + lift])
            --shared;
        below_.clear();
        Digest value = start;
        for (size_t k = 0; k < count; ++k) {
            if (k >= shared && value == nodes[k + lift]) {
                // The same node with the same steps above it: the rest of the way is the last path's.
                below_.insert(below_.end(), nodes.begin() + static_cast<long>(k + lift), nodes.end());
                value = top;
                break;
            }
            below_.push_back(value);
            const sealformat::PathStep& step = path[k];
            value = step.kind == sealformat::StepKind::AppendThenSha256
                        ? sealformat::sha256Concat(value, step.sibling)
                        : sealformat::sha256Concat(step.sibling, value);
        }
        steps = path;
        nodes.swap(below_);
        top = value;
        return value;
    }

private:
    std::vector<Digest> below_;
};

// DOC_SHA256, path steps, and ANCHOR_SHA256 with BLOCKCHAIN as the last two
// when anchored: the only order the format allows. With Shape, the steps and
// the declared anchor are checked but not kept.
bool readProof(od::value value, ParsedProof& proof, SealEvaluation evaluation) {
    const bool keepPath = evaluation == SealEvaluation::Proofs;
    od::object object;
    if (value.get_object().get(object)) return false;
    bool sawOperations = false;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        if (key != "operations") {
            if (!skipScalar(field.value())) return false;
            continue;
        }
        od::array operations;
        if (sawOperations || field.value().get_array().get(operations)) return false;
        sawOperations = true;
        size_t index = 0;
        bool anchored = false;
        if (keepPath) proof.path.reserve(32);
        for (auto element : operations) {
            od::value item;
            Operation op;
            if (element.get(item) || !readOperation(item, op)) return false;
            const bool first = index++ == 0;
            if (anchored && proof.anchor) return false;  // nothing after BLOCKCHAIN
            if (first) {
                if (op.opcode != "DOC_SHA256" || !op.docHash) return false;
                proof.docHash = *op.docHash;
            } else if (anchored) {
                if (op.opcode != "BLOCKCHAIN" || !op.generalName || !op.instanceName || !op.chainId ||
                    !op.insertedAt)
                    return false;
                proof.anchor = sealformat::Anchor{std::string(*op.generalName), std::string(*op.instanceName),
                                                  std::string(*op.chainId), *op.insertedAt};
                // A time-stamp proof holds its token; the full parser words what is wrong with one.
                if (*op.generalName == sealformat::kTimeStampGeneralName) {
                    if (!op.timeStampToken) return false;
                    auto token = CryptUtil::base64DecodeStrict(std::string(*op.timeStampToken));
                    if (!token || token->empty()) return false;
                    proof.anchor->timeStampToken = std::move(*token);
                }
            } else if (op.opcode == "APPEND_THEN_SHA256" || op.opcode == "PREPEND_THEN_SHA256") {
                if (!op.hash) return false;
                if (keepPath) {
                    sealformat::PathStep& step = proof.path.emplace_back();
                    step.kind = op.opcode == "APPEND_THEN_SHA256" ? sealformat::StepKind::AppendThenSha256
                                                                  : sealformat::StepKind::PrependThenSha256;
                    if (!decodeDigest(*op.hash, step.sibling)) return false;
                }
            } else if (op.opcode == "ANCHOR_SHA256") {
                if (!op.hash) return false;
                if (keepPath && !decodeDigest(*op.hash, proof.declaredAnchor.emplace())) return false;
                anchored = true;
            } else {
                return false;
            }
        }
        if (index == 0 || (anchored && !proof.anchor)) return false;
    }
    return sawOperations;
}

}  // namespace

std::optional<ReadSeal> parseWellFormedSeal(std::string_view text, SealEvaluation evaluation) {
    thread_local od::parser parser;
    // The parser reads past the end: a buffer kept per thread with the padding it needs.
    thread_local std::string padded;
    padded.assign(text);
    padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    od::document document;
    od::object seal;
    if (parser.iterate(padded.data(), text.size(), padded.size()).get(document) ||
        document.get_object().get(seal))
        return std::nullopt;

    ReadSeal result;
    std::optional<std::string_view> type;
    std::optional<bool> complete;
    bool sawProofs = false;
    for (auto field : seal) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return std::nullopt;
        if (key == "type") {
            if (!takeString(field.value(), type)) return std::nullopt;
        } else if (key == "isComplete") {
            bool value = false;
            if (complete || field.value().get_bool().get(value)) return std::nullopt;
            complete = value;
        } else if (key == "proofs") {
            od::array proofs;
            if (sawProofs || field.value().get_array().get(proofs)) return std::nullopt;
            sawProofs = true;
            for (auto element : proofs) {
                od::value item;
                ParsedProof proof{};
                if (element.get(item) || !readProof(item, proof, evaluation)) return std::nullopt;
                result.proofs.push_back(std::move(proof));
            }
        } else {
            // Informative members ("docHash", "registeredAt") are carried along unread.
            if (!skipScalar(field.value())) return std::nullopt;
        }
    }
    // Nothing may follow the object: a location inside the text means something does.
    if (!document.current_location().error() || type != "individual" || !complete || !sawProofs)
        return std::nullopt;

    // The proofs of one seal, like the seals of one bulk, share their paths.
    thread_local EvaluatedPath last;
    if (evaluation == SealEvaluation::Proofs)
        for (ParsedProof& proof : result.proofs)
            proof.anchoredValue = last.evaluate(proof.docHash, proof.path);
    result.complete = sealformat::allProofsAnchored(result.proofs);
    if (*complete && !result.complete) return std::nullopt;
    return result;
}

}  // namespace sealcheck
