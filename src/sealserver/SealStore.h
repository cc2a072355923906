#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sealformat/Digest.h"
#include "sealformat/Seal.h"

namespace sealserver {

class SqliteDatabase;

enum class ItemKind { Single = 0, Bulk = 1 };

/// A registered hash or bulk: one leaf of an anchoring round.
struct ItemRecord {
    int64_t id = 0;
    ItemKind kind = ItemKind::Single;
    std::string apiKey;                // the account that registered it
    std::vector<std::string> sources;  // sources of truth, in proof order
    sealformat::Digest root{};         // the hash itself, or the bulk's Merkle root
    uint64_t memberCount = 0;
    std::optional<int64_t> roundId;  // set once the item is in a round
    uint64_t roundIndex = 0;         // leaf index within that round
};

/// One anchoring of a round's root in one source of truth.
struct AnchorRecord {
    int64_t roundId = 0;
    std::string source;
    sealformat::Anchor anchor;
    sealformat::Digest value{};  // the round root that was written
};

/// One step of building a round: the round and how many leaves it holds.
struct RoundGrowth {
    int64_t roundId = 0;
    std::vector<sealformat::Digest> added;  // roots of the items moved into it by this step, in leaf order
    size_t leafCount = 0;                   // items in it now
};

/// A round root still to be written to a source of truth.
struct PendingAnchor {
    int64_t roundId = 0;
    sealformat::Digest root{};
    std::string source;
};

/// What a registration carries besides its hashes; stored, not interpreted.
struct RegistrationInfo {
    std::string apiKey;
    std::vector<std::string> sources;
    std::optional<std::string> lookupInfos;
    std::optional<std::string> callback;
};

/// The service's durable state in SQLite. Every write is one transaction that
/// is on disk when the call returns. Safe to call from several threads.
class SealStore {
public:
    explicit SealStore(const std::filesystem::path& databaseFile);
    ~SealStore();

    /// One item per hash; the i-th lookup info (when there is one) goes with
    /// the i-th hash. Returns the item ids in hash order.
    std::vector<int64_t> addSingles(const RegistrationInfo& info,
                                    const std::vector<sealformat::Digest>& hashes,
                                    const std::vector<std::string>& lookupInfos);
    /// One bulk item whose members are kept in order. Returns its id.
    int64_t addBulk(const RegistrationInfo& info, const sealformat::Digest& root,
                    const std::vector<sealformat::Digest>& members);

    std::optional<ItemRecord> item(int64_t id);
    std::vector<sealformat::Digest> members(int64_t bulkId);

    /// Rounds are built in bounded steps, each one short transaction, so
    /// that requests get the store between them however many items wait:
    /// growRound() moves up to `maxItems` of the oldest waiting items into
    /// the round under construction, opening one when none is (a round left
    /// under construction by a crash is taken up again); closeRound() then
    /// fixes its root and hands it to anchoring. Until then its items read
    /// as waiting (item() gives no round). nullopt when no round is under
    /// construction and no item waits. One builder at a time.
    std::optional<RoundGrowth> growRound(size_t maxItems);
    void closeRound(int64_t roundId, const sealformat::Digest& root);
    /// The leaves of a round's tree, in leaf order; read in bounded steps.
    std::vector<sealformat::Digest> roundLeaves(int64_t roundId);

    /// Every (round, source) whose anchoring is still missing, oldest first.
    std::vector<PendingAnchor> pendingAnchors();
    void recordAnchor(int64_t roundId, const std::string& source, const sealformat::Anchor& anchor,
                      const sealformat::Digest& value);
    std::vector<AnchorRecord> anchorsOfRound(int64_t roundId);
    /// The anchoring recorded under this BLOCKCHAIN identity, if any.
    std::optional<AnchorRecord> findAnchor(const std::string& generalName, const std::string& instanceName,
                                           const std::string& blockChainId);

private:
    std::mutex mutex_;
    std::unique_ptr<SqliteDatabase> db_;
};

}  // namespace sealserver
