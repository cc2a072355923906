#include <algorithm>
#include <chrono>
#include <set>

#include "sealserver/store/SqliteColumns.h"
#include "sealserver/store/SqliteDatabase.h"
#include "sealserver/store/SqliteSealStore.h"
#include "sealserver/store/StoreClock.h"
#include "sealserver/store/StoreText.h"

namespace sealserver {
namespace {

using sealformat::Digest;
using namespace sqlitecolumns;
using storetext::joinSources;
using storetext::splitSources;

// Items moved into a round per write. Registrations wait for the write
// under way, and the next group may hold another part of the same step, so
// parts keep their wait short: with whole steps of 10,000 in one write, 32
// clients of 100 hashes had a p99 of 168 ms while rounds were built, with
// parts of 1,000 70 to 80 ms (bench_sealserver_load --only hundreds); rounds
// over 400,000 roots are built as fast as before (bench_sealserver).
constexpr size_t kItemsPerWrite = 1'000;

// Moves up to `maxItems` of the oldest waiting items into the round under
// construction, opening one when none is, in one write; nullopt when there
// is no such round and no item waits.
std::optional<RoundGrowth> growInOneWrite(SqliteGroupCommit& writes, size_t maxItems) {
    return writes.write([&](SqliteDatabase& db) -> std::optional<RoundGrowth> {
        RoundGrowth growth;
        std::set<std::string> sources;  // of all its items, each once
        bool resuming = false;
        {
            auto open =
                db.kept("SELECT id, leaf_count, sources FROM rounds WHERE pending = ?1 ORDER BY id LIMIT 1");
            open->bind(1, kUnderConstruction);
            resuming = open->step();
            if (resuming) {
                growth.roundId = open->columnInt64(0);
                growth.leafCount = static_cast<size_t>(open->columnInt64(1));
                for (auto& source : splitSources(open->columnText(2))) sources.insert(source);
            }
        }
        std::vector<int64_t> ids;
        {
            // Named, since without statistics the planner takes items_by_round
            // and sorts every waiting item, on every step, to return the first.
            auto waiting = db.kept(
                "SELECT id, sources, root FROM items INDEXED BY items_waiting WHERE round_id IS NULL "
                "ORDER BY id LIMIT ?1");
            waiting->bind(1, static_cast<int64_t>(maxItems));
            while (waiting->step()) {
                ids.push_back(waiting->columnInt64(0));
                for (auto& source : splitSources(waiting->columnText(1))) sources.insert(source);
                growth.added.push_back(digestColumn(*waiting, 2));
            }
        }
        if (!resuming && ids.empty()) return std::nullopt;
        if (!resuming) {
            static const Digest kNoRootYet{};
            auto insertRound = db.kept(
                "INSERT INTO rounds(root, leaf_count, sources, pending, created_at) "
                "VALUES(?1, 0, '', ?2, ?3)");
            insertRound->bindBlob(1, kNoRootYet.data(), kNoRootYet.size());
            insertRound->bind(2, kUnderConstruction).bind(3, nowMillis());
            insertRound->run();
            growth.roundId = db.lastInsertRowId();
        }
        auto assign = db.kept("UPDATE items SET round_id = ?1, round_index = ?2 WHERE id = ?3");
        for (const int64_t id : ids) {
            assign->bind(1, growth.roundId).bind(2, static_cast<int64_t>(growth.leafCount++)).bind(3, id);
            assign->run();
        }
        auto update = db.kept("UPDATE rounds SET leaf_count = ?1, sources = ?2 WHERE id = ?3");
        update->bind(1, static_cast<int64_t>(growth.leafCount))
            .bind(2, joinSources({sources.begin(), sources.end()}));
        update->bind(3, growth.roundId);
        update->run();
        return growth;
    });
}

}  // namespace

// The one process that owns the file writes through it; the data directory's
// lock keeps every other process away, so the turn never ends by itself.
// Its writes join the groups of the store's one writer with the requests'.
// A step of growRound() is written in parts of kItemsPerWrite items, each
// its own transaction: a crash between two leaves the round under
// construction, which the next step takes up as it takes up any.
class SqliteSealStore::Writer : public RoundWriter {
public:
    explicit Writer(SqliteSealStore& store) : store_(store) {}
    ~Writer() override { store_.writerOut_ = false; }

    std::optional<RoundGrowth> growRound(size_t maxItems) override;
    void closeRound(int64_t roundId, const Digest& root) override;
    // Registrations get the writer between any two parts of a step, as
    // between two steps; reads never wait for one.
    std::chrono::milliseconds pauseBetweenSteps() const override { return std::chrono::milliseconds(0); }
    std::vector<PendingAnchor> pendingAnchors() override;
    void recordAnchor(const PendingAnchor& pending, const sealformat::Anchor& anchor) override;
    sealformat::Anchor anchorInLedger(const PendingAnchor&, uint64_t) override {
        throw std::logic_error("The SQLite store keeps no ledger of its own.");
    }
    std::optional<std::string> sentTransaction(const PendingAnchor& pending) override;
    void noteSentTransaction(const PendingAnchor& pending, const std::string& transaction) override;
    void keepTurn() override {}

private:
    SqliteSealStore& store_;
};

std::unique_ptr<RoundWriter> SqliteSealStore::tryToLead() {
    if (writerOut_.exchange(true)) return nullptr;
    return std::make_unique<Writer>(*this);
}

std::optional<RoundGrowth> SqliteSealStore::Writer::growRound(size_t maxItems) {
    std::optional<RoundGrowth> growth;
    for (;;) {
        const size_t moved = growth ? growth->added.size() : 0;
        const size_t wanted = std::min(kItemsPerWrite, maxItems - moved);
        auto part = growInOneWrite(store_.writes_, wanted);
        if (!part) return growth;
        const bool lastPart = part->added.size() < wanted;
        if (!growth) {
            growth = std::move(part);
        } else {
            growth->added.insert(growth->added.end(), part->added.begin(), part->added.end());
            growth->leafCount = part->leafCount;
        }
        if (lastPart || growth->added.size() >= maxItems) return growth;
    }
}

void SqliteSealStore::Writer::closeRound(int64_t roundId, const Digest& root) {
    store_.writes_.write([&](SqliteDatabase& db) {
        auto close = db.kept("UPDATE rounds SET root = ?1, pending = ?2 WHERE id = ?3 AND pending = ?4");
        close->bindBlob(1, root.data(), root.size())
            .bind(2, kAwaitingAnchors)
            .bind(3, roundId)
            .bind(4, kUnderConstruction);
        close->run();
    });
}

std::vector<PendingAnchor> SqliteSealStore::Writer::pendingAnchors() {
    return store_.reads_.read([&](SqliteDatabase& db) {
        auto rounds = db.kept("SELECT id, root, sources FROM rounds WHERE pending = 1 ORDER BY id");
        auto done = db.kept("SELECT 1 FROM anchors WHERE round_id = ?1 AND source = ?2");
        std::vector<PendingAnchor> pending;
        while (rounds->step()) {
            const int64_t roundId = rounds->columnInt64(0);
            const Digest root = digestColumn(*rounds, 1);
            for (const auto& source : splitSources(rounds->columnText(2))) {
                done->bind(1, roundId).bind(2, source);
                const bool anchored = done->step();
                done->reset();
                if (!anchored) pending.push_back({roundId, root, source});
            }
        }
        return pending;
    });
}

void SqliteSealStore::Writer::recordAnchor(const PendingAnchor& pending, const sealformat::Anchor& anchor) {
    const int64_t roundId = pending.roundId;
    const std::string& source = pending.source;
    const Digest& value = pending.root;
    store_.writes_.write([&](SqliteDatabase& db) {
        auto insert = db.kept(
            "INSERT INTO anchors(round_id, source, general_name, instance_name, blockchain_id, inserted_at, "
            "anchored_value, token) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        insert->bind(1, roundId)
            .bind(2, source)
            .bind(3, anchor.blockchainGeneralName)
            .bind(4, anchor.instanceName);
        insert->bind(5, anchor.blockChainId).bind(6, static_cast<int64_t>(anchor.insertedIntoBlockchainAt));
        insert->bindBlob(7, value.data(), value.size());
        if (anchor.timeStampToken.empty())
            insert->bindNull(8);
        else
            insert->bindBlob(8, anchor.timeStampToken.data(), anchor.timeStampToken.size());
        insert->run();
        // The round is finished once every one of its sources holds its root.
        auto finish = db.kept(
            "UPDATE rounds SET pending = 0 WHERE id = ?1 AND "
            "(SELECT COUNT(*) FROM anchors WHERE round_id = ?1) >= "
            "(LENGTH(sources) - LENGTH(REPLACE(sources, ',', '')) + 1)");
        finish->bind(1, roundId);
        finish->run();
    });
}

std::optional<std::string> SqliteSealStore::Writer::sentTransaction(const PendingAnchor& pending) {
    return store_.reads_.read([&](SqliteDatabase& db) -> std::optional<std::string> {
        auto query =
            db.kept("SELECT transaction_id FROM sent_transactions WHERE round_id = ?1 AND source = ?2");
        query->bind(1, pending.roundId).bind(2, pending.source);
        if (!query->step()) return std::nullopt;
        return query->columnText(0);
    });
}

void SqliteSealStore::Writer::noteSentTransaction(const PendingAnchor& pending,
                                                  const std::string& transaction) {
    store_.writes_.write([&](SqliteDatabase& db) {
        auto upsert = db.kept(
            "INSERT INTO sent_transactions(round_id, source, transaction_id, sent_at) VALUES(?1, ?2, ?3, ?4) "
            "ON CONFLICT(round_id, source) DO UPDATE SET transaction_id = excluded.transaction_id, "
            "sent_at = excluded.sent_at");
        upsert->bind(1, pending.roundId).bind(2, pending.source).bind(3, transaction).bind(4, nowMillis());
        upsert->run();
    });
}

}  // namespace sealserver
