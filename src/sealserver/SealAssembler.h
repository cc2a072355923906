#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sealformat/MerkleTree.h"
#include "sealformat/Seal.h"
#include "sealserver/SealStore.h"
#include "sealserver/ServerConfig.h"

namespace sealserver {

/// Builds seals from stored registrations, rounds and anchorings. Trees are
/// rebuilt from the store on demand and the recent ones kept, since rounds
/// and bulks never change once written. Safe from several threads.
///
/// A seal has one proof per source of the registration, in its order, until
/// the account's completion policy holds; from then on it holds only the
/// anchored proofs and is complete (with "every", the two are the same).
class SealAssembler {
public:
    explicit SealAssembler(SealStore& store);

    /// The anchorings of the item's round (empty before it is in one).
    std::vector<AnchorRecord> anchorsOf(const ItemRecord& item);

    /// Individual seal of a single registration.
    nlohmann::json singleSeal(const ItemRecord& item, const std::vector<AnchorRecord>& anchors,
                              const CompletionPolicy& policy);
    /// Individual seal of the bulk member at `index` (0-based, below memberCount).
    nlohmann::json memberSeal(const ItemRecord& bulk, size_t index, const std::vector<AnchorRecord>& anchors,
                              const CompletionPolicy& policy);
    /// The bulk seal; "anchorSeal" appears once the bulk is in a round.
    nlohmann::json bulkSeal(const ItemRecord& bulk, const std::string& retrievalId,
                            const std::vector<AnchorRecord>& anchors, const CompletionPolicy& policy);

private:
    struct Tree {
        std::vector<sealformat::Digest> leaves;
        sealformat::MerkleTree tree;
        explicit Tree(std::vector<sealformat::Digest> l) : leaves(std::move(l)), tree(leaves) {}
    };
    using TreePtr = std::shared_ptr<const Tree>;
    using TreeCache = std::list<std::pair<int64_t, TreePtr>>;  // most recent first

    std::vector<sealformat::Proof> proofs(const ItemRecord& item, const sealformat::Digest& docHash,
                                          const std::vector<sealformat::PathStep>& pathToRoot,
                                          const std::vector<AnchorRecord>& anchors,
                                          const CompletionPolicy& policy);
    TreePtr cached(TreeCache& cache, int64_t key,
                   const std::function<std::vector<sealformat::Digest>()>& leaves);

    static constexpr size_t kCachedTrees = 8;

    SealStore& store_;
    std::mutex mutex_;
    TreeCache bulkTrees_;
    TreeCache roundTrees_;
};

}  // namespace sealserver
