#pragma once

#include <cstddef>
#include <vector>

#include "sealformat/Digest.h"

namespace sealformat {

/// How one path step combines the running value x with a sibling hash.
enum class StepKind {
    AppendThenSha256,   // x' = sha256(x || sibling): x is the left child
    PrependThenSha256,  // x' = sha256(sibling || x): x is the right child
};

struct PathStep {
    StepKind kind;
    Digest sibling;

    bool operator==(const PathStep&) const = default;
};

/// Binary Merkle tree over leaf hashes in the given order. A parent is
/// sha256(left || right); a node without a sibling moves up unchanged. All
/// levels are kept, so a path costs O(log n).
class MerkleTree {
public:
    /// Throws std::invalid_argument when `leaves` is empty.
    explicit MerkleTree(std::vector<Digest> leaves);

    const Digest& root() const;
    size_t leafCount() const;
    /// The leaves in the order given.
    const std::vector<Digest>& leaves() const { return levels_.front(); }

    /// One step per level on which the leaf's ancestor has a sibling, from the
    /// leaf upwards. Throws std::out_of_range for an index past the leaves.
    std::vector<PathStep> path(size_t leafIndex) const;

private:
    std::vector<std::vector<Digest>> levels_;  // levels_[0] = leaves, back() = {root}
};

/// The value reached from `value` by applying the steps in order.
Digest applyPath(Digest value, const std::vector<PathStep>& path);

}  // namespace sealformat
