#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sealformat/Digest.h"
#include "sealformat/MerkleTree.h"

namespace sealformat {

/// Operation codes of a proof, in the order they may appear.
inline constexpr const char* kOpDocSha256 = "DOC_SHA256";
inline constexpr const char* kOpAppendThenSha256 = "APPEND_THEN_SHA256";
inline constexpr const char* kOpPrependThenSha256 = "PREPEND_THEN_SHA256";
inline constexpr const char* kOpAnchorSha256 = "ANCHOR_SHA256";
inline constexpr const char* kOpBlockchain = "BLOCKCHAIN";

/// Bytes written to a source of truth ahead of the anchored value ("VS" 1).
inline constexpr std::array<uint8_t, 3> kAnchorTag{0x56, 0x53, 0x01};

/// kAnchorTag followed by the 32-byte anchored value.
std::array<uint8_t, 35> anchorPayload(const Digest& anchoredValue);

/// A seal that does not follow the format; what() is a one-line reason.
class SealFormatError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// Where and when an anchored value was written to a source of truth.
struct Anchor {
    std::string blockchainGeneralName;
    std::string instanceName;
    std::string blockChainId;
    uint64_t insertedIntoBlockchainAt = 0;  // milliseconds since the epoch
    /// An RFC 3161 proof's token (DER), carried in base64 as the BLOCKCHAIN
    /// member "timeStampToken"; empty for every other source.
    std::vector<uint8_t> timeStampToken{};

    bool operator==(const Anchor&) const = default;
};

/// One proof of an individual seal: from the document hash along `path` to the
/// anchored value applyPath(docHash, path), anchored once `anchor` is set.
struct Proof {
    Digest docHash;
    std::vector<PathStep> path;
    std::optional<Anchor> anchor;
};

/// {"operations":[DOC_SHA256, path steps..., then ANCHOR_SHA256 and
/// BLOCKCHAIN when anchored]}; BLOCKCHAIN carries "timeStampToken" when the
/// anchor has one.
nlohmann::json proofToJson(const Proof& proof);

/// {"type":"individual","isComplete":..,"proofs":[..]} plus the members of
/// `extraMembers`. Complete when there is at least one proof and every proof
/// is anchored. Throws std::invalid_argument when `extraMembers` is not an
/// object or names one of those three members.
nlohmann::json makeIndividualSeal(const std::vector<Proof>& proofs,
                                  const nlohmann::json& extraMembers = nlohmann::json::object());

/// {"type":"bulk","retrievalId":..,"memberHashes":[..]} and "anchorSeal" when
/// given. Throws std::invalid_argument when `members` is empty, and
/// SealFormatError when the anchor seal is malformed or any of its proofs
/// starts from another value than the Merkle root of `members`.
nlohmann::json makeBulkSeal(const std::string& retrievalId, const std::vector<Digest>& members,
                            const std::optional<nlohmann::json>& anchorSeal);
/// The same over the leaves of an already built tree (saves rebuilding it).
nlohmann::json makeBulkSeal(const std::string& retrievalId, const MerkleTree& tree,
                            const std::optional<nlohmann::json>& anchorSeal);

struct ParsedProof {
    Digest docHash;
    Digest anchoredValue;                  // evaluated from the operations
    std::optional<Digest> declaredAnchor;  // the ANCHOR_SHA256 value if present
    std::vector<PathStep> path;
    std::optional<Anchor> anchor;
};

/// What parsing does with an ANCHOR_SHA256 value that the operations do not
/// evaluate to: reject the seal as malformed, or keep it (declaredAnchor then
/// differs from anchoredValue) for a checker that reports it as a failed proof.
enum class AnchorMismatch { Reject, Keep };

/// The proofs of an individual seal. Throws SealFormatError for any malformed
/// member (a BLOCKCHAIN of the general name "RFC3161" needs a base64
/// "timeStampToken"), operations out of order, an unknown opcode, an ANCHOR_SHA256
/// value that the operations do not evaluate to (unless kept), or
/// "isComplete" true while a proof is not anchored (or there is none).
std::vector<ParsedProof> parseIndividualSeal(const nlohmann::json& seal,
                                             AnchorMismatch mismatch = AnchorMismatch::Reject);

/// True when there is at least one proof and every proof is anchored.
bool allProofsAnchored(const std::vector<ParsedProof>& proofs);

struct ParsedBulkSeal {
    std::string retrievalId;
    std::vector<Digest> members;
    std::optional<nlohmann::json> anchorSeal;
};

/// Throws SealFormatError when the bulk seal is malformed: no members, a
/// member that is not 64 hex digits, or an "anchorSeal" that is not a
/// well-formed individual seal. Completeness and the root are not checked.
ParsedBulkSeal parseBulkSeal(const nlohmann::json& seal);

/// The individual seal of member `memberIndex`: per proof of the anchor seal,
/// DOC_SHA256 with the member hash, the member's path in `tree`, then the
/// anchor seal's operations after its DOC_SHA256; extra member "docHash" (the
/// member hash). Complete when every proof of the anchor seal is anchored.
/// Throws SealFormatError when the bulk seal has no anchor seal, it is
/// malformed or does not start from tree.root(); std::out_of_range for an
/// index past the leaves.
nlohmann::json deriveIndividualSeal(const ParsedBulkSeal& bulk, const MerkleTree& tree, size_t memberIndex);

}  // namespace sealformat
