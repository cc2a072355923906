/*
 * Builds and anchors rounds in PostgreSQL on behalf of the one instance that leads. tryToLead()
 * wins a session lock, raises the epoch and hands that session to a PostgresRoundWriter.
 * growRound() moves waiting items into the round under construction in steps, closeRound() stores
 * its root, and pendingAnchors() lists the sources still owed an anchor. recordAnchor() or
 * anchorInLedger() then adds anchors until the round is finished. Writes renew the turn in their
 * own transaction, so a leader that was replaced cannot commit.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "core/Util.h"
#include "sealserver/DevLedger.h"
#include "sealserver/store/PostgresRows.h"
#include "sealserver/store/PostgresSchema.h"
#include "sealserver/store/PostgresSealStore.h"
#include "sealserver/store/StoreClock.h"
#include "sealserver/store/StoreText.h"

namespace sealserver {
namespace {

using sealformat::Digest;
using namespace postgresrows;

// Who holds the turn, for the operator reading anchoring_turn: host and process.
std::string holderName() {
    // Zero-filled and passed one byte short, so that a cut-off host name still ends in a zero. The
    // result looks like "db1:4711".
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return std::string(host) + ":" + std::to_string(::getpid());
}

// The leader's session and the epoch of its turn. Every write is one
// transaction that first renews the turn under its epoch; a session that is
// gone (ended by the database's idle limit while the leader was frozen, or
// by a restart) fails every statement, and its turn ended with it.
class PostgresRoundWriter : public RoundWriter {
public:
    PostgresRoundWriter(std::unique_ptr<PostgresConnection> session, int64_t epoch)
        : session_(std::move(session)), epoch_(epoch) {}

    std::optional<RoundGrowth> growRound(size_t maxItems) override;
    void closeRound(int64_t roundId, const Digest& root) override;
    // Requests have sessions of their own and never wait for the builder.
    std::chrono::milliseconds pauseBetweenSteps() const override { return std::chrono::milliseconds(0); }
    std::vector<PendingAnchor> pendingAnchors() override;
    void recordAnchor(const PendingAnchor& pending, const sealformat::Anchor& anchor) override;
    sealformat::Anchor anchorInLedger(const PendingAnchor& pending, uint64_t timeMillis) override;
    std::optional<std::string> sentTransaction(const PendingAnchor& pending) override;
    void noteSentTransaction(const PendingAnchor& pending, const std::string& transaction) override;
    void keepTurn() override;

private:
    // Runs `work` in one transaction of the turn.
    template <typename Work>
    auto write(Work&& work) -> decltype(work()) {
        // The renewal locks the turn's row until the commit, so a rival raising the epoch has to
        // wait for this transaction. If the rival came first, renewTurn() throws and the
        // transaction rolls back before `work` runs. The result is stored, so `work` must return a
        // value; those with nothing to say return 0.
        return guarded([&] {
            PostgresTransaction transaction(*session_);
            renewTurn();
            auto result = work();
            transaction.commit();
            return result;
        });
    }
    template <typename Work>
    auto guarded(Work&& work) -> decltype(work()) {
        try {
            return work();
        } catch (const PostgresError& error) {
            // An error on a live session is passed on as it is; only a lost session means a lost
            // turn, because the lock behind the turn went with it.
            if (!error.connectionLost()) throw;
            throw LeadershipLost(std::string("The anchoring session with the database ended: ") +
                                 error.what());
        }
    }
    void renewTurn();
    void insertAnchor(const PendingAnchor& pending, const sealformat::Anchor& anchor);

    std::unique_ptr<PostgresConnection> session_;
    int64_t epoch_;
};

// The epoch is the proof of leadership. If this writer holds 4 and another instance has raised the
// row to 5, the WHERE matches nothing and no row comes back.
void PostgresRoundWriter::renewTurn() {
    const auto rows = session_->query(
        "UPDATE anchoring_turn SET renewed_at = now() WHERE epoch = $1::bigint RETURNING epoch",
        PostgresParams().add(epoch_));
    if (rows.size() == 0) throw LeadershipLost("Another instance has taken over the anchoring.");
}

// A single statement commits by itself, so no transaction is opened.
void PostgresRoundWriter::keepTurn() {
    guarded([&] {
        renewTurn();
        return 0;
    });
}

// Adds up to maxItems waiting items to the round under construction, creating one if needed. Each
// step commits the items together with the new count and sources, so a later leader can resume
// where this one stopped. nullopt means no open round and nothing waiting; an open round with
// nothing left to take comes back with `added` empty.
std::optional<RoundGrowth> PostgresRoundWriter::growRound(size_t maxItems) {
    return write([&]() -> std::optional<RoundGrowth> {
        RoundGrowth growth;
        std::set<std::string> sources;  // of all its items, each once
        const auto open = session_->query(
            "SELECT id, leaf_count, sources FROM rounds WHERE pending = $1::smallint ORDER BY id LIMIT 1",
            PostgresParams().add(kUnderConstruction));
        const bool resuming = open.size() == 1;
        if (resuming) {
            growth.roundId = open.int64(0, 0);
            growth.leafCount = static_cast<size_t>(open.int64(0, 1));
            // Sources of earlier steps are loaded first, since the update below overwrites the
            // whole list.
            for (auto& source : storetext::splitSources(open.text(0, 2))) sources.insert(source);
        } else {
            if (!session_->query("SELECT EXISTS(SELECT 1 FROM items WHERE round_id IS NULL)").flag(0, 0))
                return std::nullopt;
            // Stands in for the root until closeRound() writes the real one.
            static const Digest kNoRootYet{};
            PostgresParams params;
            params.addBytes(kNoRootYet.data(), kNoRootYet.size()).add(kUnderConstruction).add(nowMillis());
            growth.roundId = session_
                                 ->query(
                                     "INSERT INTO rounds(root, leaf_count, sources, pending, created_at) "
                                     "VALUES($1, 0, '', $2::smallint, $3::bigint) RETURNING id",
                                     params)
                                 .int64(0, 0);
        }
        // row_number() starts at 1, hence the - 1. With 5 leaves present and 3 items taken, they
        // get indexes 5, 6 and 7, in the order of their ids.
        const auto moved = session_->query(
            "WITH taken AS (SELECT id, row_number() OVER (ORDER BY id) - 1 AS k FROM "
            "(SELECT id FROM items WHERE round_id IS NULL ORDER BY id LIMIT $3::bigint) waiting) "
            "UPDATE items SET round_id = $1::bigint, round_index = $2::bigint + taken.k FROM taken "
            "WHERE items.id = taken.id RETURNING items.round_index, items.root, items.sources",
            PostgresParams()
                .add(growth.roundId)
                .add(static_cast<int64_t>(growth.leafCount))
                .add(static_cast<int64_t>(maxItems)));
        // UPDATE ... RETURNING promises no row order, so rows are sorted by round_index. Digests
        // must be handed out in leaf order, or the root would not fit the stored indexes.
        std::vector<std::pair<int64_t, size_t>> order;
        order.reserve(moved.size());
        std::string lastSources;
        for (size_t row = 0; row < moved.size(); ++row) {
            order.emplace_back(moved.int64(row, 0), row);
            const auto itemSources = moved.bytes(row, 2);
            // Neighbouring items often share a source list; an unchanged one is not split again.
            if (itemSources != lastSources) {
                lastSources = std::string(itemSources);
                for (auto& source : storetext::splitSources(lastSources)) sources.insert(source);
            }
        }
        std::sort(order.begin(), order.end());
        growth.added.reserve(order.size());
        for (const auto& [index, row] : order) growth.added.push_back(digestValue(moved, row, 1));
        growth.leafCount += order.size();
        session_->query("UPDATE rounds SET leaf_count = $1::bigint, sources = $2 WHERE id = $3::bigint",
                        PostgresParams()
                            .add(static_cast<int64_t>(growth.leafCount))
                            .add(storetext::joinSources({sources.begin(), sources.end()}))
                            .add(growth.roundId));
        return growth;
    });
}

// The condition on the old state makes a repeated call harmless: a round past construction keeps
// its root and state.
void PostgresRoundWriter::closeRound(int64_t roundId, const Digest& root) {
    write([&] {
        PostgresParams params;
        params.addBytes(root.data(), root.size()).add(kAwaitingAnchors).add(roundId).add(kUnderConstruction);
        session_->query(
            "UPDATE rounds SET root = $1, pending = $2::smallint WHERE id = $3::bigint AND pending = "
            "$4::smallint",
            params);
        return 0;
    });
}

// The LEFT JOIN keeps rounds that have no anchor yet, and COALESCE turns their missing list into
// an empty one. A round with sources a,b and an anchor from a yields one entry, for b. Oldest
// rounds come first.
std::vector<PendingAnchor> PostgresRoundWriter::pendingAnchors() {
    return guarded([&] {
        const auto rows = session_->query(
            "SELECT r.id, r.root, r.sources, COALESCE(string_agg(a.source, ','), '') FROM rounds r "
            "LEFT JOIN anchors a ON a.round_id = r.id WHERE r.pending = $1::smallint "
            "GROUP BY r.id ORDER BY r.id",
            PostgresParams().add(kAwaitingAnchors));
        std::vector<PendingAnchor> pending;
        for (size_t row = 0; row < rows.size(); ++row) {
            const auto done = storetext::splitSources(rows.text(row, 3));
            for (const auto& source : storetext::splitSources(rows.text(row, 2)))
                if (std::find(done.begin(), done.end(), source) == done.end())
                    pending.push_back({rows.int64(row, 0), digestValue(rows, row, 1), source});
        }
        return pending;
    });
}

// Must run inside write(), so that the anchor and the round's change of state are committed
// together.
void PostgresRoundWriter::insertAnchor(const PendingAnchor& pending, const sealformat::Anchor& anchor) {
    PostgresParams params;
    params.add(pending.roundId)
        .add(pending.source)
        .add(anchor.blockchainGeneralName)
        .add(anchor.instanceName);
    params.add(anchor.blockChainId).add(static_cast<int64_t>(anchor.insertedIntoBlockchainAt));
    params.addBytes(pending.root.data(), pending.root.size());
    // An anchor without a time-stamp token is stored with NULL, not with an empty byte string.
    if (anchor.timeStampToken.empty())
        params.addNull();
    else
        params.addBytes(anchor.timeStampToken.data(), anchor.timeStampToken.size());
    session_->query(
        "INSERT INTO anchors(round_id, source, general_name, instance_name, blockchain_id, inserted_at, "
        "anchored_value, token) VALUES($1::bigint, $2, $3, $4, $5, $6::bigint, $7, $8)",
        params);
    // The round is finished once every one of its sources holds its root.
    session_->query(
        "UPDATE rounds SET pending = 0 WHERE id = $1::bigint AND "
        "(SELECT count(*) FROM anchors WHERE round_id = $1::bigint) >= cardinality(string_to_array(sources, "
        "','))",
        PostgresParams().add(pending.roundId));
}

void PostgresRoundWriter::recordAnchor(const PendingAnchor& pending, const sealformat::Anchor& anchor) {
    write([&] {
        insertAnchor(pending, anchor);
        return 0;
    });
}

// Extends the hash chain in the ledger table and records the anchor in the same transaction, so
// neither exists without the other. The turn's row, locked by write(), keeps two leaders from
// extending the same last record.
sealformat::Anchor PostgresRoundWriter::anchorInLedger(const PendingAnchor& pending, uint64_t timeMillis) {
    return write([&] {
        const auto last = session_->query("SELECT id, hash FROM ledger ORDER BY id DESC LIMIT 1");
        sealformat::LedgerRecord record;
        // An empty ledger starts at id 1 with the genesis value as predecessor; after record 7
        // comes 8, carrying the hash of 7.
        record.id = last.size() == 0 ? 1 : static_cast<uint64_t>(last.int64(0, 0)) + 1;
        record.previous = last.size() == 0 ? sealformat::ledgerGenesis() : last.text(0, 1);
        const auto payload = sealformat::anchorPayload(pending.root);
        record.value = Util::toHex(payload.data(), payload.size());
        record.time = timeMillis;
        // The hash covers the four fields set above, so it comes last. It also becomes the
        // anchor's blockchain id.
        record.hash = sealformat::ledgerRecordHash(record.id, record.previous, record.value, record.time);
        session_->query(
            "INSERT INTO ledger(id, previous, value, time, hash, round_id) "
            "VALUES($1::bigint, $2, $3, $4::bigint, $5, $6::bigint)",
            PostgresParams()
                .add(static_cast<int64_t>(record.id))
                .add(record.previous)
                .add(record.value)
                .add(static_cast<int64_t>(record.time))
                .add(record.hash)
                .add(pending.roundId));
        const sealformat::Anchor anchor{DevLedger::kGeneralName, DevLedger::kInstanceName, record.hash,
                                        record.time};
        insertAnchor(pending, anchor);
        return anchor;
    });
}

// Only reads, so it does not renew the turn. nullopt means that no transaction was noted for this
// round and source.
std::optional<std::string> PostgresRoundWriter::sentTransaction(const PendingAnchor& pending) {
    return guarded([&]() -> std::optional<std::string> {
        const auto rows = session_->query(
            "SELECT transaction_id FROM sent_transactions WHERE round_id = $1::bigint AND source = $2",
            PostgresParams().add(pending.roundId).add(pending.source));
        if (rows.size() == 0) return std::nullopt;
        return rows.text(0, 0);
    });
}

void PostgresRoundWriter::noteSentTransaction(const PendingAnchor& pending, const std::string& transaction) {
    write([&] {
        // One row is kept per round and source; noting another transaction replaces the earlier id
        // and time.
        session_->query(
            "INSERT INTO sent_transactions(round_id, source, transaction_id, sent_at) "
            "VALUES($1::bigint, $2, $3, $4::bigint) ON CONFLICT(round_id, source) DO UPDATE "
            "SET transaction_id = excluded.transaction_id, sent_at = excluded.sent_at",
            PostgresParams().add(pending.roundId).add(pending.source).add(transaction).add(nowMillis()));
        return 0;
    });
}

}  // namespace

// Returns null at once when another session holds the lock. candidate_ is kept between attempts,
// so an instance that waits its turn does not reconnect each time; the mutex guards it for the
// whole attempt.
std::unique_ptr<RoundWriter> PostgresSealStore::tryToLead() {
    std::lock_guard<std::mutex> lock(candidateMutex_);
    try {
        if (!candidate_ || !candidate_->stillOpen()) {
            candidate_.reset();
            candidate_ = std::make_unique<PostgresConnection>(conninfo_);
        }
        if (!candidate_
                 ->query("SELECT pg_try_advisory_lock($1::bigint)", PostgresParams().add(kAnchoringLock))
                 .flag(0, 0))
            return nullptr;
        // The advisory lock belongs to the session, so the writer must own this very session, and
        // the lock lasts as long as it does. candidate_ is empty afterwards; a later attempt opens
        // a new one.
        auto session = std::move(candidate_);
        session->limitIdleTime(kLeaderTimeoutMs);
        // Raising the epoch shuts out a former leader: its next renewTurn() finds no row with its
        // old number.
        const auto epoch = session->query(
            "UPDATE anchoring_turn SET epoch = epoch + 1, holder = $1, renewed_at = now() RETURNING epoch",
            PostgresParams().add(holderName()));
        return std::make_unique<PostgresRoundWriter>(std::move(session), epoch.int64(0, 0));
    } catch (const PostgresError& error) {
        // The candidate is dropped on failure, so the next attempt starts on a new session. If the
        // session had already been moved out, unwinding closes it and frees the lock.
        candidate_.reset();
        if (error.connectionLost())
            throw StoreUnavailable(std::string("The database is out of reach: ") + error.what());
        throw;
    }
}

}  // namespace sealserver
