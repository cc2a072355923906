/*
 * Turns a stored registration into seal JSON by joining Merkle paths: from the document hash to
 * the registration root, then on to the round root, with the round's anchors attached per source.
 * The seal builders go through proofs(), which gets round trees from cached(); member and bulk
 * seals take their leaves from the same helper with another cache. One mutex guards both caches
 * and is not held while the store is read.
 */
#include "sealserver/SealAssembler.h"

#include <algorithm>

namespace sealserver {

using sealformat::Digest;
using sealformat::PathStep;
using sealformat::Proof;

SealAssembler::SealAssembler(SealStore& store) : store_(store) {}

std::vector<AnchorRecord> SealAssembler::anchorsOf(const ItemRecord& item) {
    return item.roundId ? store_.anchorsOfRound(*item.roundId) : std::vector<AnchorRecord>{};
}

// Looks the key up and, on a miss, builds from leaves() and puts the tree in front, so the back is
// the least recently used. The result is a shared pointer, so a tree evicted by another thread
// stays alive for a caller still using it.
SealAssembler::TreePtr SealAssembler::cached(TreeCache& cache, int64_t key,
                                             const std::function<std::vector<Digest>()>& leaves) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first == key) {
                cache.splice(cache.begin(), cache, it);
                return cache.front().second;
            }
        }
    }
    // Built outside the lock; two threads may build the same tree once each.
    auto tree = std::make_shared<const Tree>(leaves());
    std::lock_guard<std::mutex> lock(mutex_);
    cache.emplace_front(key, tree);
    // Each insertion drops at most one entry, which is enough to hold the list at kCachedTrees
    // because both happen under the same lock.
    if (cache.size() > kCachedTrees) cache.pop_back();
    return tree;
}

std::vector<Proof> SealAssembler::proofs(const ItemRecord& item, const Digest& docHash,
                                         const std::vector<PathStep>& pathToRoot,
                                         const std::vector<AnchorRecord>& anchors,
                                         const CompletionPolicy& policy) {
    std::vector<PathStep> path = pathToRoot;
    if (item.roundId) {
        const auto round =
            cached(roundTrees_, *item.roundId, [&] { return store_.roundLeaves(*item.roundId); });
        // The round tree's leaves are registration roots, so its path goes after the path inside
        // the registration; in the other order the hashes would not lead to the round root.
        const auto roundPath = round->tree.path(item.roundIndex);
        path.insert(path.end(), roundPath.begin(), roundPath.end());
    }
    std::vector<Proof> result;
    for (const auto& source : item.sources) {
        Proof proof{docHash, path, std::nullopt};
        for (const auto& anchor : anchors)
            if (anchor.source == source) proof.anchor = anchor.anchor;
        result.push_back(std::move(proof));
    }
    const auto anchored = static_cast<size_t>(std::count_if(
        result.begin(), result.end(), [](const Proof& proof) { return proof.anchor.has_value(); }));
    // Without the test for zero, a policy of 0 would hold at once and strip the unanchored proofs.
    // With three sources and atLeast 2, one anchoring leaves three proofs, two of them open; the
    // second cuts the list to the two anchored ones.
    if (policy.atLeast > 0 && anchored >= policy.atLeast)
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [](const Proof& proof) { return !proof.anchor.has_value(); }),
                     result.end());
    return result;
}

nlohmann::json SealAssembler::singleSeal(const ItemRecord& item, const std::vector<AnchorRecord>& anchors,
                                         const CompletionPolicy& policy) {
    return sealformat::makeIndividualSeal(proofs(item, item.root, {}, anchors, policy),
                                          {{"docHash", sealformat::toHex(item.root)}});
}

nlohmann::json SealAssembler::memberSeal(const ItemRecord& bulk, size_t index,
                                         const std::vector<AnchorRecord>& anchors,
                                         const CompletionPolicy& policy) {
    const auto members = cached(bulkTrees_, bulk.id, [&] { return store_.members(bulk.id); });
    const Digest& member = members->leaves.at(index);
    // Same form as a seal derived from the bulk seal by a client.
    return sealformat::makeIndividualSeal(proofs(bulk, member, members->tree.path(index), anchors, policy),
                                          {{"docHash", sealformat::toHex(member)}});
}

nlohmann::json SealAssembler::bulkSeal(const ItemRecord& bulk, const std::string& retrievalId,
                                       const std::vector<AnchorRecord>& anchors,
                                       const CompletionPolicy& policy) {
    std::optional<nlohmann::json> anchorSeal;
    if (bulk.roundId)
        anchorSeal = sealformat::makeIndividualSeal(proofs(bulk, bulk.root, {}, anchors, policy));
    const auto members = cached(bulkTrees_, bulk.id, [&] { return store_.members(bulk.id); });
    return sealformat::makeBulkSeal(retrievalId, members->leaves, anchorSeal);
}

}  // namespace sealserver
