#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sealformat/Digest.h"
#include "sealformat/MerkleTree.h"
#include "sealformat/Seal.h"

namespace sealformat {

/// Hash for unordered containers keyed by digest (digests are uniformly
/// distributed, so the first bytes are enough).
struct DigestHasher {
    size_t operator()(const Digest& digest) const noexcept;
};

/// A bulk seal prepared for deriving many individual seals: the Merkle tree
/// is built, the member hashes indexed and the anchor seal checked once.
class SealDeriver {
public:
    /// Throws SealFormatError when the bulk seal has no anchor seal, the
    /// anchor seal is malformed, or one of its proofs does not start from the
    /// Merkle root of the member hashes.
    explicit SealDeriver(const ParsedBulkSeal& bulk);

    const MerkleTree& tree() const { return tree_; }
    /// Whether every proof of the anchor seal is anchored.
    bool isComplete() const { return complete_; }

    /// Index of the first member with this hash, if any.
    std::optional<size_t> indexOf(const Digest& memberHash) const;

    /// The member's individual seal, as deriveIndividualSeal builds it.
    /// std::out_of_range for an index past the members.
    nlohmann::json derive(size_t memberIndex) const;

    /// Appends derive(memberIndex).dump() to `out`, without building the JSON
    /// value (deriving 100,000 seals is dominated by that otherwise).
    void appendDerivedText(size_t memberIndex, std::string& out) const;

private:
    struct AnchorOps;

    MerkleTree tree_;
    std::unordered_map<Digest, size_t, DigestHasher> index_;
    std::shared_ptr<const AnchorOps> anchor_;   // operations taken over from the anchor seal
    std::vector<std::string> anchorTailTexts_;  // the same per proof, compact, each op after a comma
    bool complete_ = false;
};

}  // namespace sealformat
