/*
 * Keeps registrations, rounds and anchorings in one SQLite database. An item is inserted without a
 * round; growRound() assigns waiting items to the round under construction, closeRound() stores
 * its root and opens it for anchoring, and recordAnchor() finishes it when its last source has
 * been recorded. The pending column of the rounds carries this progress from 2 through 1 to 0. The
 * operations lock one mutex around the shared connection and must not call each other while
 * holding it, since it is not recursive.
 */
#include "sealserver/SealStore.h"

#include <chrono>
#include <cstring>
#include <set>
#include <sstream>

#include "sealformat/MerkleTree.h"
#include "sealserver/SqliteDatabase.h"

namespace sealserver {
namespace {

using sealformat::Digest;

// kind is 0 for a single and 1 for a bulk, whose members blob holds its hashes back to back. A
// null round_id marks an item still waiting. The unique pair in anchors lets a source be recorded
// once per round.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS items(
  id INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  api_key TEXT NOT NULL,
  sources TEXT NOT NULL,
  root BLOB NOT NULL,
  members BLOB,
  member_count INTEGER NOT NULL,
  lookup_info TEXT,
  callback TEXT,
  created_at INTEGER NOT NULL,
  round_id INTEGER REFERENCES rounds(id),
  round_index INTEGER);
CREATE INDEX IF NOT EXISTS items_waiting ON items(id) WHERE round_id IS NULL;
CREATE INDEX IF NOT EXISTS items_by_round ON items(round_id, round_index);
CREATE TABLE IF NOT EXISTS rounds(
  id INTEGER PRIMARY KEY,
  root BLOB NOT NULL,
  leaf_count INTEGER NOT NULL,
  sources TEXT NOT NULL,
  pending INTEGER NOT NULL, -- 2 under construction, 1 awaiting anchorings, 0 finished
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS anchors(
  id INTEGER PRIMARY KEY,
  round_id INTEGER NOT NULL REFERENCES rounds(id),
  source TEXT NOT NULL,
  general_name TEXT NOT NULL,
  instance_name TEXT NOT NULL,
  blockchain_id TEXT NOT NULL,
  inserted_at INTEGER NOT NULL,
  anchored_value BLOB NOT NULL,
  UNIQUE(round_id, source));
CREATE INDEX IF NOT EXISTS anchors_by_record ON anchors(general_name, instance_name, blockchain_id);
)sql";

int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A name containing a comma would come back as two, and recordAnchor() counts commas to know how
// many sources a round has.
std::string joinSources(const std::vector<std::string>& sources) {
    std::string text;
    for (const auto& s : sources) text += (text.empty() ? "" : ",") + s;
    return text;
}

// Empty pieces are dropped, so the empty text of a new round gives an empty list and not one
// nameless source.
std::vector<std::string> splitSources(const std::string& text) {
    std::vector<std::string> sources;
    std::istringstream in(text);
    for (std::string s; std::getline(in, s, ',');)
        if (!s.empty()) sources.push_back(s);
    return sources;
}

// The size is checked before the copy, so a column of the wrong length throws instead of being
// read past its end.
Digest digestColumn(const SqliteStatement& statement, int column) {
    size_t size = 0;
    const uint8_t* data = statement.columnBlob(column, size);
    Digest digest{};
    if (data == nullptr || size != digest.size()) throw SqliteError("Stored hash has the wrong size.");
    std::memcpy(digest.data(), data, digest.size());
    return digest;
}

void bindOptional(SqliteStatement& statement, int index, const std::optional<std::string>& value) {
    if (value)
        statement.bind(index, *value);
    else
        statement.bindNull(index);
}

// Reads columns by position, so it must stay in step with the order in kAnchorColumns.
AnchorRecord anchorFromRow(const SqliteStatement& row) {
    AnchorRecord record;
    record.roundId = row.columnInt64(0);
    record.source = row.columnText(1);
    record.anchor.blockchainGeneralName = row.columnText(2);
    record.anchor.instanceName = row.columnText(3);
    record.anchor.blockChainId = row.columnText(4);
    record.anchor.insertedIntoBlockchainAt = static_cast<uint64_t>(row.columnInt64(5));
    record.value = digestColumn(row, 6);
    return record;
}

// Several statements write these states as plain 0, 1 and 2 in their text; a change here has to be
// made there as well.
constexpr int64_t kUnderConstruction = 2;
constexpr int64_t kAwaitingAnchors = 1;
constexpr size_t kLeavesPerRead = 50'000;

constexpr const char* kAnchorColumns =
    "SELECT round_id, source, general_name, instance_name, blockchain_id, inserted_at, anchored_value "
    "FROM anchors ";

}  // namespace

SealStore::SealStore(const std::filesystem::path& databaseFile)
    : db_(std::make_unique<SqliteDatabase>(databaseFile)) {
    // Runs at each opening. IF NOT EXISTS leaves existing tables as they are, so an edited column
    // definition would not reach a database already created.
    db_->exec(kSchema);
}

SealStore::~SealStore() = default;

// Inserts one row per hash through a single prepared statement and returns the row ids in the
// order of the hashes, which is how the caller matches them. All rows share one transaction,
// committed after the last.
std::vector<int64_t> SealStore::addSingles(const RegistrationInfo& info, const std::vector<Digest>& hashes,
                                           const std::vector<std::string>& lookupInfos) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteTransaction transaction(*db_);
    auto insert = db_->prepare(
        "INSERT INTO items(kind, api_key, sources, root, members, member_count, lookup_info, callback, "
        "created_at) VALUES(0, ?1, ?2, ?3, NULL, 1, ?4, ?5, ?6)");
    const std::string sources = joinSources(info.sources);
    const int64_t now = nowMillis();
    std::vector<int64_t> ids;
    ids.reserve(hashes.size());
    for (size_t i = 0; i < hashes.size(); ++i) {
        insert.bind(1, info.apiKey).bind(2, sources).bindBlob(3, hashes[i].data(), hashes[i].size());
        // Lookup infos go by position; with three hashes and two infos, the third row gets null.
        bindOptional(insert, 4, i < lookupInfos.size() ? std::optional(lookupInfos[i]) : std::nullopt);
        bindOptional(insert, 5, info.callback);
        insert.bind(6, now);
        insert.run();
        ids.push_back(db_->lastInsertRowId());
    }
    transaction.commit();
    return ids;
}

int64_t SealStore::addBulk(const RegistrationInfo& info, const Digest& root,
                           const std::vector<Digest>& members) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteTransaction transaction(*db_);
    auto insert = db_->prepare(
        "INSERT INTO items(kind, api_key, sources, root, members, member_count, lookup_info, callback, "
        "created_at) VALUES(1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.bind(1, info.apiKey).bind(2, joinSources(info.sources)).bindBlob(3, root.data(), root.size());
    // The digests are written as one blob straight from the vector's contiguous storage, 32 bytes
    // each, so three members take 96. members() reads them back in this order, on which the root
    // depends.
    insert.bindBlob(4, members.data(), members.size() * sizeof(Digest));
    insert.bind(5, static_cast<int64_t>(members.size()));
    bindOptional(insert, 6, info.lookupInfos);
    bindOptional(insert, 7, info.callback);
    insert.bind(8, nowMillis());
    insert.run();
    const int64_t id = db_->lastInsertRowId();
    transaction.commit();
    return id;
}

// Joins the round in order to hide round_id while pending is 2. The item then looks as if it were
// in no round, and its seal's path stops at its own root.
std::optional<ItemRecord> SealStore::item(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A round under construction is not yet one: its tree is not final.
    auto query = db_->prepare(
        "SELECT i.id, i.kind, i.api_key, i.sources, i.root, i.member_count, "
        "CASE WHEN r.pending = 2 THEN NULL ELSE i.round_id END, i.round_index "
        "FROM items i LEFT JOIN rounds r ON r.id = i.round_id WHERE i.id = ?1");
    query.bind(1, id);
    if (!query.step()) return std::nullopt;
    ItemRecord record;
    record.id = query.columnInt64(0);
    record.kind = query.columnInt64(1) == 1 ? ItemKind::Bulk : ItemKind::Single;
    record.apiKey = query.columnText(2);
    record.sources = splitSources(query.columnText(3));
    record.root = digestColumn(query, 4);
    record.memberCount = static_cast<uint64_t>(query.columnInt64(5));
    if (!query.isNull(6)) {
        record.roundId = query.columnInt64(6);
        record.roundIndex = static_cast<uint64_t>(query.columnInt64(7));
    }
    return record;
}

std::vector<Digest> SealStore::members(int64_t bulkId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto query = db_->prepare("SELECT members FROM items WHERE id = ?1 AND kind = 1");
    query.bind(1, bulkId);
    std::vector<Digest> members;
    // An unknown id and a single registration both give an empty list.
    if (!query.step()) return members;
    size_t size = 0;
    const uint8_t* data = query.columnBlob(0, size);
    if (size % sizeof(Digest) != 0) throw SqliteError("Stored bulk members are damaged.");
    members.resize(size / sizeof(Digest));
    if (size > 0) std::memcpy(members.data(), data, size);
    return members;
}

// Takes up to maxItems waiting items into the round under construction, starting one if there is
// none, and returns the newly added roots, not the earlier ones. It is all one transaction, so
// leaf_count and the items' indexes change together and a later call, even after a restart, can
// resume where this one ended.
std::optional<RoundGrowth> SealStore::growRound(size_t maxItems) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteTransaction transaction(*db_);
    RoundGrowth growth;
    std::set<std::string> sources;  // of all its items, each once
    auto open =
        db_->prepare("SELECT id, leaf_count, sources FROM rounds WHERE pending = ?1 ORDER BY id LIMIT 1");
    open.bind(1, kUnderConstruction);
    const bool resuming = open.step();
    if (resuming) {
        growth.roundId = open.columnInt64(0);
        growth.leafCount = static_cast<size_t>(open.columnInt64(1));
        for (auto& source : splitSources(open.columnText(2))) sources.insert(source);
    }

    auto waiting =
        db_->prepare("SELECT id, sources, root FROM items WHERE round_id IS NULL ORDER BY id LIMIT ?1");
    waiting.bind(1, static_cast<int64_t>(maxItems));
    std::vector<int64_t> ids;
    while (waiting.step()) {
        ids.push_back(waiting.columnInt64(0));
        for (auto& source : splitSources(waiting.columnText(1))) sources.insert(source);
        growth.added.push_back(digestColumn(waiting, 2));
    }
    // There is nothing to do only if no round is open either. An open round with nothing waiting
    // is still returned, with added empty, so that the caller can close it.
    if (!resuming && ids.empty()) return std::nullopt;
    if (!resuming) {
        // The root column is NOT NULL, so it needs some digest until closeRound() writes the
        // computed one; item() hides the round until then.
        static const Digest kNoRootYet{};
        auto insertRound = db_->prepare(
            "INSERT INTO rounds(root, leaf_count, sources, pending, created_at) VALUES(?1, 0, '', ?2, ?3)");
        insertRound.bindBlob(1, kNoRootYet.data(), kNoRootYet.size());
        insertRound.bind(2, kUnderConstruction).bind(3, nowMillis());
        insertRound.run();
        growth.roundId = db_->lastInsertRowId();
    }
    auto assign = db_->prepare("UPDATE items SET round_id = ?1, round_index = ?2 WHERE id = ?3");
    // The ids were collected first because this update changes round_id, the very column the
    // waiting query filters on.
    for (const int64_t id : ids) {
        // The index continues from the stored count: with 5 leaves so far, three items get 5, 6
        // and 7, and leaf_count becomes 8. roundLeaves() relies on this run having no gaps.
        assign.bind(1, growth.roundId).bind(2, static_cast<int64_t>(growth.leafCount++)).bind(3, id);
        assign.run();
    }
    auto update = db_->prepare("UPDATE rounds SET leaf_count = ?1, sources = ?2 WHERE id = ?3");
    update.bind(1, static_cast<int64_t>(growth.leafCount))
        .bind(2, joinSources({sources.begin(), sources.end()}));
    update.bind(3, growth.roundId);
    update.run();
    transaction.commit();
    return growth;
}

void SealStore::closeRound(int64_t roundId, const Digest& root) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteTransaction transaction(*db_);
    // The test on pending makes a repeated call change nothing, so a root that may already be
    // anchored is not overwritten.
    auto close = db_->prepare("UPDATE rounds SET root = ?1, pending = ?2 WHERE id = ?3 AND pending = ?4");
    close.bindBlob(1, root.data(), root.size())
        .bind(2, kAwaitingAnchors)
        .bind(3, roundId)
        .bind(4, kUnderConstruction);
    close.run();
    transaction.commit();
}

// Reads in pages and takes the lock anew for each, so that other operations can run in between.
// Paging by index works because indexes run from 0 without gaps: 120,000 leaves take reads of
// 50,000, 50,000 and 20,000, and the short one ends the loop; exactly 50,000 take a second, empty
// read.
std::vector<Digest> SealStore::roundLeaves(int64_t roundId) {
    std::vector<Digest> leaves;
    for (;;) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto query = db_->prepare(
            "SELECT root FROM items WHERE round_id = ?1 AND round_index >= ?2 ORDER BY round_index LIMIT ?3");
        query.bind(1, roundId)
            .bind(2, static_cast<int64_t>(leaves.size()))
            .bind(3, static_cast<int64_t>(kLeavesPerRead));
        const size_t before = leaves.size();
        while (query.step()) leaves.push_back(digestColumn(query, 0));
        if (leaves.size() - before < kLeavesPerRead) return leaves;
    }
}

// Lists, oldest round first, the sources of rounds awaiting anchorings that have no row in anchors
// yet. A round with three sources and one recorded yields two entries.
std::vector<PendingAnchor> SealStore::pendingAnchors() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto rounds = db_->prepare("SELECT id, root, sources FROM rounds WHERE pending = 1 ORDER BY id");
    auto done = db_->prepare("SELECT 1 FROM anchors WHERE round_id = ?1 AND source = ?2");
    std::vector<PendingAnchor> pending;
    while (rounds.step()) {
        const int64_t roundId = rounds.columnInt64(0);
        const Digest root = digestColumn(rounds, 1);
        for (const auto& source : splitSources(rounds.columnText(2))) {
            done.bind(1, roundId).bind(2, source);
            const bool anchored = done.step();
            // SQLite requires a stepped statement to be reset before it can be bound again for the
            // next source.
            done.reset();
            if (!anchored) pending.push_back({roundId, root, source});
        }
    }
    return pending;
}

// Stores the anchoring and, in the same transaction, finishes the round if this was the last one
// missing, so other readers do not see a fully anchored round as still waiting. A second record
// for the same round and source violates the unique constraint.
void SealStore::recordAnchor(int64_t roundId, const std::string& source, const sealformat::Anchor& anchor,
                             const Digest& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteTransaction transaction(*db_);
    auto insert = db_->prepare(
        "INSERT INTO anchors(round_id, source, general_name, instance_name, blockchain_id, inserted_at, "
        "anchored_value) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, roundId)
        .bind(2, source)
        .bind(3, anchor.blockchainGeneralName)
        .bind(4, anchor.instanceName);
    insert.bind(5, anchor.blockChainId).bind(6, static_cast<int64_t>(anchor.insertedIntoBlockchainAt));
    insert.bindBlob(7, value.data(), value.size());
    insert.run();
    // The round is finished once every one of its sources holds its root.
    auto finish = db_->prepare(
        "UPDATE rounds SET pending = 0 WHERE id = ?1 AND "
        "(SELECT COUNT(*) FROM anchors WHERE round_id = ?1) >= "
        "(LENGTH(sources) - LENGTH(REPLACE(sources, ',', '')) + 1)");
    // The number of sources is the number of commas plus one: "a,b,c" has length 5, and 3 without
    // its commas, so three anchorings are needed.
    finish.bind(1, roundId);
    finish.run();
    transaction.commit();
}

std::vector<AnchorRecord> SealStore::anchorsOfRound(int64_t roundId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto query = db_->prepare(std::string(kAnchorColumns) + "WHERE round_id = ?1 ORDER BY id");
    query.bind(1, roundId);
    std::vector<AnchorRecord> anchors;
    while (query.step()) anchors.push_back(anchorFromRow(query));
    return anchors;
}

std::optional<AnchorRecord> SealStore::findAnchor(const std::string& generalName,
                                                  const std::string& instanceName,
                                                  const std::string& blockChainId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // All three names must match exactly; the index anchors_by_record covers this lookup.
    auto query = db_->prepare(std::string(kAnchorColumns) +
                              "WHERE general_name = ?1 AND instance_name = ?2 AND blockchain_id = ?3");
    query.bind(1, generalName).bind(2, instanceName).bind(3, blockChainId);
    if (!query.step()) return std::nullopt;
    return anchorFromRow(query);
}

}  // namespace sealserver
