#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sealformat/Digest.h"
#include "sealformat/LedgerRecord.h"
#include "sealformat/Seal.h"

namespace sealserver {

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

/// The request id a client gave a registration, with the fingerprint of
/// what that request asked for: a retry with the same id gets the first
/// answer, a different request under a used id is refused.
struct RequestKey {
    std::string id;
    sealformat::Digest fingerprint{};
};

/// What a registration carries besides its hashes; stored, not interpreted.
struct RegistrationInfo {
    std::string apiKey;
    std::vector<std::string> sources;
    std::optional<std::string> lookupInfos;
    std::optional<std::string> callback;
    std::optional<RequestKey> request;
};

/// The store cannot be reached for now (the database restarts, a network
/// hop fails); the operation may or may not have taken effect, so a client
/// retries it with its request id.
class StoreUnavailable : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// A request id used before, by the same account, for another request.
class RequestConflict : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// This instance's turn at anchoring has ended (its session with the
/// database is gone, or another instance took over): nothing more it writes
/// through its RoundWriter is accepted.
class LeadershipLost : public std::runtime_error {
    using runtime_error::runtime_error;
};

class RoundWriter;

/// The service's durable state, behind which each kind of store keeps its
/// own connections, statements and transactions. Every write is one
/// transaction that is durable when the call returns; an acknowledged
/// registration is never lost. Safe to call from several threads. Failures
/// of the storage itself surface as StoreUnavailable (worth a retry) or as
/// the store's own errors.
class SealStore {
public:
    virtual ~SealStore() = default;

    /// One item per hash; the i-th lookup info (when there is one) goes with
    /// the i-th hash. Returns the item ids in hash order. With a request key
    /// already used by this account for the same request, registers nothing
    /// and returns the first answer's ids; for another request under that
    /// key, throws RequestConflict.
    virtual std::vector<int64_t> addSingles(const RegistrationInfo& info,
                                            const std::vector<sealformat::Digest>& hashes,
                                            const std::vector<std::string>& lookupInfos) = 0;
    /// One bulk item whose members are kept in order. Returns its id; a
    /// request key is honoured as by addSingles().
    virtual int64_t addBulk(const RegistrationInfo& info, const sealformat::Digest& root,
                            const std::vector<sealformat::Digest>& members) = 0;

    /// An item of a round under construction reads as waiting (no round):
    /// its tree is not final yet.
    virtual std::optional<ItemRecord> item(int64_t id) = 0;
    virtual std::vector<sealformat::Digest> members(int64_t bulkId) = 0;
    /// The leaves of a round's tree, in leaf order; read in bounded steps.
    virtual std::vector<sealformat::Digest> roundLeaves(int64_t roundId) = 0;
    virtual std::vector<AnchorRecord> anchorsOfRound(int64_t roundId) = 0;
    /// The anchoring recorded under this BLOCKCHAIN identity, if any.
    virtual std::optional<AnchorRecord> findAnchor(const std::string& generalName,
                                                   const std::string& instanceName,
                                                   const std::string& blockChainId) = 0;

    /// The turn at building and anchoring rounds: at most one RoundWriter
    /// exists at a time over one store, across every instance that shares
    /// it. nullptr while another holds the turn. Throws StoreUnavailable.
    virtual std::unique_ptr<RoundWriter> tryToLead() = 0;

    /// Whether the store keeps the development ledger itself (appended in
    /// the transaction that records its anchoring, RoundWriter::anchorInLedger)
    /// rather than leaving it to a file of the data directory.
    virtual bool keepsLedger() const = 0;
    /// The ledger the store keeps, in order (empty when it keeps none).
    virtual std::vector<sealformat::LedgerRecord> ledgerRecords() = 0;
};

/// The writes of the one instance whose turn it is to anchor. Each call is
/// one transaction, accepted only while the turn lasts (else LeadershipLost),
/// so that a leader that was frozen or cut off can no longer write once
/// another has taken over. Not for use by several threads at once.
class RoundWriter {
public:
    virtual ~RoundWriter() = default;

    /// Rounds are built in bounded steps, each one short transaction, so
    /// that requests get the store between them however many items wait:
    /// growRound() moves up to `maxItems` of the oldest waiting items into
    /// the round under construction, opening one when none is (a round left
    /// under construction by a crash or an earlier leader is taken up
    /// again); closeRound() then fixes its root and hands it to anchoring.
    /// nullopt when no round is under construction and no item waits.
    virtual std::optional<RoundGrowth> growRound(size_t maxItems) = 0;
    virtual void closeRound(int64_t roundId, const sealformat::Digest& root) = 0;
    /// How long to wait between two steps of growRound() so that requests
    /// waiting for the store get it first; zero where they never wait.
    virtual std::chrono::milliseconds pauseBetweenSteps() const = 0;

    /// Every (round, source) whose anchoring is still missing, oldest first.
    virtual std::vector<PendingAnchor> pendingAnchors() = 0;
    virtual void recordAnchor(const PendingAnchor& pending, const sealformat::Anchor& anchor) = 0;
    /// Appends the next record of the ledger the store keeps (at `timeMillis`)
    /// and records it as the anchoring of `pending`, in one transaction, so
    /// that no record is ever without its anchoring and the chain never
    /// forks. Only when SealStore::keepsLedger().
    virtual sealformat::Anchor anchorInLedger(const PendingAnchor& pending, uint64_t timeMillis) = 0;

    /// The transaction an earlier attempt at `pending` noted, if any.
    virtual std::optional<std::string> sentTransaction(const PendingAnchor& pending) = 0;
    /// Notes a transaction sent for `pending` before its outcome is awaited,
    /// so that whoever takes over looks it up instead of sending another.
    virtual void noteSentTransaction(const PendingAnchor& pending, const std::string& transaction) = 0;

    /// Confirms the turn still lasts and renews it; called at least every
    /// second while the leader waits, since an idle session is ended by the
    /// database after a few seconds. Throws LeadershipLost.
    virtual void keepTurn() = 0;
};

}  // namespace sealserver
