#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sealformat/Digest.h"
#include "sealformat/MerkleTree.h"

namespace sealformat {

/// Where and when an anchored value was written to a source of truth.
struct Anchor {
    std::string blockchainGeneralName;
    std::string instanceName;
    std::string blockChainId;
    uint64_t insertedIntoBlockchainAt = 0;  // milliseconds since the epoch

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
/// BLOCKCHAIN when anchored]}.
nlohmann::json proofToJson(const Proof& proof);

/// {"type":"individual","isComplete":..,"proofs":[..]} plus the members of
/// `extraMembers` (which must not override those three). Complete when there
/// is at least one proof and every proof is anchored.
nlohmann::json makeIndividualSeal(const std::vector<Proof>& proofs,
                                  const nlohmann::json& extraMembers = nlohmann::json::object());

/// {"type":"bulk","retrievalId":..,"memberHashes":[..]} and "anchorSeal" when
/// given.
nlohmann::json makeBulkSeal(const std::string& retrievalId, const std::vector<Digest>& members,
                            const std::optional<nlohmann::json>& anchorSeal);

/// A seal that does not follow the format; what() is a one-line reason.
class SealFormatError : public std::runtime_error {
    using runtime_error::runtime_error;
};

struct ParsedProof {
    Digest docHash;
    Digest anchoredValue;                 // evaluated from the operations
    std::optional<Digest> declaredAnchor; // the ANCHOR_SHA256 value if present
    std::vector<PathStep> path;
    std::optional<Anchor> anchor;
};

/// The proofs of an individual seal. Throws SealFormatError for any malformed
/// member, operations out of order, an unknown opcode, or an ANCHOR_SHA256
/// value that the operations do not evaluate to.
std::vector<ParsedProof> parseIndividualSeal(const nlohmann::json& seal);

struct ParsedBulkSeal {
    std::string retrievalId;
    std::vector<Digest> members;
    std::optional<nlohmann::json> anchorSeal;
};

/// Throws SealFormatError when the bulk seal is malformed.
ParsedBulkSeal parseBulkSeal(const nlohmann::json& seal);

/// The individual seal of member `memberIndex`: per proof of the anchor seal,
/// DOC_SHA256 with the member hash, the member's path in `tree`, then the
/// anchor seal's operations after its DOC_SHA256. Throws SealFormatError when
/// the bulk seal has no anchor seal or it is malformed, std::out_of_range for
/// an index past the members.
nlohmann::json deriveIndividualSeal(const ParsedBulkSeal& bulk, const MerkleTree& tree, size_t memberIndex);

}  // namespace sealformat
