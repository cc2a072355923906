/*
 * Builds a Merkle tree bottom-up, keeping every level, and derives from it the sibling steps that
 * lead from a leaf to the root. Applying path(i) to leaf i with applyPath gives root() again,
 * which holds only while the constructor and path() agree on pairing and on lone nodes.
 */
#include "sealformat/MerkleTree.h"

#include <stdexcept>
#include <string>

namespace sealformat {

MerkleTree::MerkleTree(std::vector<Digest> leaves) {
    if (leaves.empty()) throw std::invalid_argument("A Merkle tree needs at least one leaf.");
    levels_.push_back(std::move(leaves));
    // Five leaves give levels of 5, 3, 2 and 1 nodes; a single leaf is its own root.
    while (levels_.back().size() > 1) {
        const std::vector<Digest>& below = levels_.back();
        std::vector<Digest> above;
        above.reserve((below.size() + 1) / 2);
        for (size_t i = 0; i + 1 < below.size(); i += 2)
            above.push_back(sha256Concat(below[i], below[i + 1]));
        // A node without a sibling moves up unchanged.
        if (below.size() % 2 == 1) above.push_back(below.back());
        // May reallocate levels_ and leave the reference below dangling, so it comes last and the
        // next round fetches it anew.
        levels_.push_back(std::move(above));
    }
}

const Digest& MerkleTree::root() const { return levels_.back().front(); }

size_t MerkleTree::leafCount() const { return levels_.front().size(); }

std::vector<PathStep> MerkleTree::path(size_t leafIndex) const {
    if (leafIndex >= leafCount())
        throw std::out_of_range("Leaf index " + std::to_string(leafIndex) + " is past the " +
                                std::to_string(leafCount()) + " leaves of the Merkle tree.");
    std::vector<PathStep> steps;
    steps.reserve(levels_.size());
    size_t index = leafIndex;
    // Stops before the root level, which has no siblings. Halving the index gives the parent's
    // position, for lone nodes too.
    for (size_t level = 0; level + 1 < levels_.size(); ++level, index /= 2) {
        const std::vector<Digest>& nodes = levels_[level];
        if (index % 2 == 0) {
            // A lone node adds no step: of five leaves, leaf 4 goes through indexes 4 and 2
            // without one, then prepends node 0 at index 1.
            if (index + 1 < nodes.size()) steps.push_back({StepKind::AppendThenSha256, nodes[index + 1]});
        } else {
            steps.push_back({StepKind::PrependThenSha256, nodes[index - 1]});
        }
    }
    return steps;
}

Digest applyPath(Digest value, const std::vector<PathStep>& path) {
    for (const PathStep& step : path)
        value = step.kind == StepKind::AppendThenSha256 ? sha256Concat(value, step.sibling)
                                                        : sha256Concat(step.sibling, value);
    return value;
}

}  // namespace sealformat
