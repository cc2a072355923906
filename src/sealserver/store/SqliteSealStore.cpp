/*
 * Keeps registrations, their rounds and their anchorings in one SQLite file and answers lookups on
 * them. Opening brings the schema up to date in a write that finishes before the constructor
 * returns. Registrations go through writes_, where new items and the remembered answer to their
 * request commit in the same transaction, so a repeated request gets its first ids back. Lookups
 * go through reads_, each on a connection of its own, and see committed data only.
 */
#include "sealserver/store/SqliteSealStore.h"

#include <chrono>
#include <cstring>

#include "sealserver/store/SqliteColumns.h"
#include "sealserver/store/SqliteDatabase.h"
#include "sealserver/store/StoreClock.h"
#include "sealserver/store/StoreText.h"

namespace sealserver {
namespace {

using sealformat::Digest;
using sqlitecolumns::digestColumn;
using storetext::joinSources;
using storetext::splitSources;

// Version 1: items, rounds and their anchorings. Databases from before the
// version was kept have these tables and version 0.
constexpr const char* kSchemaVersion1 = R"sql(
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

// Version 2: the answers to requests with a request id, and the transactions
// sent to a source of truth whose outcome was still awaited.
constexpr const char* kSchemaVersion2 = R"sql(
CREATE TABLE IF NOT EXISTS requests(
  api_key TEXT NOT NULL,
  request_id TEXT NOT NULL,
  fingerprint BLOB NOT NULL,
  item_ids TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(api_key, request_id));
CREATE TABLE IF NOT EXISTS sent_transactions(
  round_id INTEGER NOT NULL REFERENCES rounds(id),
  source TEXT NOT NULL,
  transaction_id TEXT NOT NULL,
  sent_at INTEGER NOT NULL,
  PRIMARY KEY(round_id, source));
)sql";

// Version 3: the token of an anchoring in a time-stamping authority.
constexpr const char* kSchemaVersion3 = R"sql(
ALTER TABLE anchors ADD COLUMN token BLOB;
)sql";

// Binds NULL outright when there is no value: the statement is reused from row to row and SQLite
// keeps bindings across a reset, so leaving the parameter alone could store the previous row's
// text.
void bindOptional(SqliteStatement& statement, int index, const std::optional<std::string>& value) {
    if (value)
        statement.bind(index, *value);
    else
        statement.bindNull(index);
}

// Reads columns by position, in the order kAnchorColumns selects them, so the two must change
// together. The statement must stand on a row.
AnchorRecord anchorFromRow(const SqliteStatement& row) {
    AnchorRecord record;
    record.roundId = row.columnInt64(0);
    record.source = row.columnText(1);
    record.anchor.blockchainGeneralName = row.columnText(2);
    record.anchor.instanceName = row.columnText(3);
    record.anchor.blockChainId = row.columnText(4);
    record.anchor.insertedIntoBlockchainAt = static_cast<uint64_t>(row.columnInt64(5));
    record.value = digestColumn(row, 6);
    size_t size = 0;
    // The token is NULL for anchorings recorded without one and for rows older than version 3;
    // timeStampToken then stays empty.
    if (const uint8_t* token = row.columnBlob(7, size); token != nullptr && size > 0)
        record.anchor.timeStampToken.assign(token, token + size);
    return record;
}

constexpr size_t kLeavesPerRead = 50'000;

// Ends in a space, since each query appends its own WHERE clause.
constexpr const char* kAnchorColumns =
    "SELECT round_id, source, general_name, instance_name, blockchain_id, inserted_at, anchored_value, token "
    "FROM anchors ";

// The ids a request key was answered with before, nullopt when the key is
// new; throws RequestConflict for another request. Called in the
// registration's write.
std::optional<std::vector<int64_t>> earlierAnswer(SqliteDatabase& db, const RegistrationInfo& info) {
    // Without a request id a repeat cannot be recognised, so such a registration adds new items
    // each time.
    if (!info.request) return std::nullopt;
    auto query = db.kept("SELECT fingerprint, item_ids FROM requests WHERE api_key = ?1 AND request_id = ?2");
    query->bind(1, info.apiKey).bind(2, info.request->id);
    if (!query->step()) return std::nullopt;
    // The same fingerprint means a retry, which gets the stored ids. A different one throws, which
    // fails this registration alone: the other writes of its group run again without it.
    if (digestColumn(*query, 0) != info.request->fingerprint)
        throw RequestConflict("The request id was used before for another registration.");
    return storetext::splitIds(query->columnText(1));
}

// Must run in the same write as the items it names, so that after a crash a retry finds both or
// neither. The plain INSERT relies on earlierAnswer() having found no row in that write, as the
// primary key refuses a second one for the same API key and request id.
void rememberAnswer(SqliteDatabase& db, const RegistrationInfo& info, const std::vector<int64_t>& ids) {
    if (!info.request) return;
    auto insert = db.kept(
        "INSERT INTO requests(api_key, request_id, fingerprint, item_ids, created_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5)");
    insert->bind(1, info.apiKey).bind(2, info.request->id);
    insert->bindBlob(3, info.request->fingerprint.data(), info.request->fingerprint.size());
    insert->bind(4, storetext::joinIds(ids)).bind(5, nowMillis());
    insert->run();
}

}  // namespace

// The version is read and the schema changed in one transaction, so a failing step takes back the
// tables and the version number together, and the next start begins from the old state.
SqliteSealStore::SqliteSealStore(const std::filesystem::path& databaseFile)
    : writes_(databaseFile), reads_(databaseFile) {
    writes_.write([&](SqliteDatabase& db) {
        auto version = db.prepare("PRAGMA user_version");
        const int64_t found = version.step() ? version.columnInt64(0) : 0;
        // Ends the query before the schema changes, so that no statement is left in the middle of
        // a result.
        version.reset();
        // Checked before any change, so a file from a newer program is left as it was; the error
        // passes through write() to whoever opens the store.
        if (found > kSchemaVersion)
            throw SqliteError("The database " + databaseFile.string() + " has schema version " +
                              std::to_string(found) + ", newer than this program's " +
                              std::to_string(kSchemaVersion) + ".");
        // The steps add up: a file at version 2 runs only the third, a new one, which reports 0,
        // runs all three. ALTER TABLE has no IF NOT EXISTS, so the third step depends on the
        // version being stored with it; a second run would fail on the existing column.
        if (found < 1) db.exec(kSchemaVersion1);
        if (found < 2) db.exec(kSchemaVersion2);
        if (found < 3) db.exec(kSchemaVersion3);
        if (found < kSchemaVersion)
            db.exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    });
}

SqliteSealStore::~SqliteSealStore() = default;

// Adds one item per hash, with the hash itself as root, and returns the ids in the order of the
// hashes. round_id is left NULL, which is how the round writer finds waiting items.
std::vector<int64_t> SqliteSealStore::addSingles(const RegistrationInfo& info,
                                                 const std::vector<Digest>& hashes,
                                                 const std::vector<std::string>& lookupInfos) {
    const std::string sources = joinSources(info.sources);
    // Taken once outside the write, so all items of the registration share one time, even when the
    // group runs again.
    const int64_t now = nowMillis();
    return writes_.write([&](SqliteDatabase& db) {
        // Looked up inside the write: with one writer at a time, no other registration can use the
        // same request id between this check and the inserts.
        if (auto earlier = earlierAnswer(db, info)) return *earlier;
        auto insert = db.kept(
            "INSERT INTO items(kind, api_key, sources, root, members, member_count, lookup_info, callback, "
            "created_at) VALUES(0, ?1, ?2, ?3, NULL, 1, ?4, ?5, ?6)");
        // Local to the lambda, since the write may run more than once: a second run must not add
        // to ids that were rolled back.
        std::vector<int64_t> ids;
        ids.reserve(hashes.size());
        for (size_t i = 0; i < hashes.size(); ++i) {
            insert->bind(1, info.apiKey).bind(2, sources).bindBlob(3, hashes[i].data(), hashes[i].size());
            // lookupInfos may be shorter than hashes: with three hashes and one text, the second
            // and third items get NULL.
            bindOptional(*insert, 4, i < lookupInfos.size() ? std::optional(lookupInfos[i]) : std::nullopt);
            bindOptional(*insert, 5, info.callback);
            insert->bind(6, now);
            insert->run();
            ids.push_back(db.lastInsertRowId());
        }
        rememberAnswer(db, info, ids);
        return ids;
    });
}

// Stores the whole list as one item: a round takes up only its root as a leaf, while the members
// stay in the item's blob for members() to return.
int64_t SqliteSealStore::addBulk(const RegistrationInfo& info, const Digest& root,
                                 const std::vector<Digest>& members) {
    const std::string sources = joinSources(info.sources);
    const int64_t now = nowMillis();
    return writes_.write([&](SqliteDatabase& db) {
        if (auto earlier = earlierAnswer(db, info)) {
            // A bulk registration is answered with exactly one id, so any other count shows that
            // the request id belonged to a registration of singles.
            if (earlier->size() != 1)
                throw RequestConflict("The request id was used before for another registration.");
            return earlier->front();
        }
        auto insert = db.kept(
            "INSERT INTO items(kind, api_key, sources, root, members, member_count, lookup_info, callback, "
            "created_at) VALUES(1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        insert->bind(1, info.apiKey).bind(2, sources).bindBlob(3, root.data(), root.size());
        // The digests lie back to back without a count or separator; members() gets their number
        // from the blob's size.
        insert->bindBlob(4, members.data(), members.size() * sizeof(Digest));
        insert->bind(5, static_cast<int64_t>(members.size()));
        bindOptional(*insert, 6, info.lookupInfos);
        bindOptional(*insert, 7, info.callback);
        insert->bind(8, now);
        insert->run();
        const int64_t id = db.lastInsertRowId();
        rememberAnswer(db, info, {id});
        return id;
    });
}

std::optional<ItemRecord> SqliteSealStore::item(int64_t id) {
    return reads_.read([&](SqliteDatabase& db) -> std::optional<ItemRecord> {
        // A round under construction is not yet one: its tree is not final.
        auto query = db.kept(
            "SELECT i.id, i.kind, i.api_key, i.sources, i.root, i.member_count, "
            "CASE WHEN r.pending = 2 THEN NULL ELSE i.round_id END, i.round_index "
            "FROM items i LEFT JOIN rounds r ON r.id = i.round_id WHERE i.id = ?1");
        query->bind(1, id);
        if (!query->step()) return std::nullopt;
        ItemRecord record;
        record.id = query->columnInt64(0);
        // The numbers are part of the file format: addSingles() writes 0 and addBulk() writes 1.
        record.kind = query->columnInt64(1) == 1 ? ItemKind::Bulk : ItemKind::Single;
        record.apiKey = query->columnText(2);
        record.sources = splitSources(query->columnText(3));
        record.root = digestColumn(*query, 4);
        record.memberCount = static_cast<uint64_t>(query->columnInt64(5));
        // NULL both for an item still waiting and for one in a round under construction. The
        // latter already has a round_index in its row, so the index is given out only together
        // with the round.
        if (!query->isNull(6)) {
            record.roundId = query->columnInt64(6);
            record.roundIndex = static_cast<uint64_t>(query->columnInt64(7));
        }
        return record;
    });
}

// An unknown id and the id of a single item both give an empty list, as the query asks for bulk
// items only.
std::vector<Digest> SqliteSealStore::members(int64_t bulkId) {
    return reads_.read([&](SqliteDatabase& db) {
        auto query = db.kept("SELECT members FROM items WHERE id = ?1 AND kind = 1");
        query->bind(1, bulkId);
        std::vector<Digest> members;
        if (!query->step()) return members;
        size_t size = 0;
        const uint8_t* data = query->columnBlob(0, size);
        // Guards the copy below: with a remainder, the division would round down and memcpy would
        // write past the end of the vector.
        if (size % sizeof(Digest) != 0) throw SqliteError("Stored bulk members are damaged.");
        members.resize(size / sizeof(Digest));
        // SQLite returns a null pointer for an empty blob, which memcpy must not be given even for
        // zero bytes.
        if (size > 0) std::memcpy(members.data(), data, size);
        return members;
    });
}

// Returns the leaves in the order of round_index, the order in which they were put into the round.
std::vector<Digest> SqliteSealStore::roundLeaves(int64_t roundId) {
    std::vector<Digest> leaves;
    // In steps, each its own read, so that no read holds back the WAL's
    // checkpoint for long; a closed round's leaves never change.
    for (;;) {
        const size_t read = reads_.read([&](SqliteDatabase& db) {
            auto query = db.kept(
                "SELECT root FROM items WHERE round_id = ?1 AND round_index >= ?2 ORDER BY round_index "
                "LIMIT ?3");
            // The number of leaves held so far is also the next index to fetch, because a round
            // numbers its leaves from 0 without gaps. Searching by index lets items_by_round lead
            // straight there, where an OFFSET would step over all earlier rows again.
            query->bind(1, roundId)
                .bind(2, static_cast<int64_t>(leaves.size()))
                .bind(3, static_cast<int64_t>(kLeavesPerRead));
            const size_t before = leaves.size();
            while (query->step()) leaves.push_back(digestColumn(*query, 0));
            return leaves.size() - before;
        });
        // A short read is the last: 120,000 leaves come as 50,000, 50,000 and 20,000. Exactly
        // 100,000 take a third, empty read to end the loop.
        if (read < kLeavesPerRead) return leaves;
    }
}

// Gives the anchorings in the order of their ids; the list is empty while the round has none.
std::vector<AnchorRecord> SqliteSealStore::anchorsOfRound(int64_t roundId) {
    return reads_.read([&](SqliteDatabase& db) {
        static const std::string kByRound = std::string(kAnchorColumns) + "WHERE round_id = ?1 ORDER BY id";
        auto query = db.kept(kByRound);
        query->bind(1, roundId);
        std::vector<AnchorRecord> anchors;
        while (query->step()) anchors.push_back(anchorFromRow(*query));
        return anchors;
    });
}

// Finds an anchoring by its place in the blockchain instead of by round, through the index
// anchors_by_record; all three names must match exactly.
std::optional<AnchorRecord> SqliteSealStore::findAnchor(const std::string& generalName,
                                                        const std::string& instanceName,
                                                        const std::string& blockChainId) {
    return reads_.read([&](SqliteDatabase& db) -> std::optional<AnchorRecord> {
        static const std::string kByRecord =
            std::string(kAnchorColumns) +
            "WHERE general_name = ?1 AND instance_name = ?2 AND blockchain_id = ?3";
        auto query = db.kept(kByRecord);
        query->bind(1, generalName).bind(2, instanceName).bind(3, blockChainId);
        if (!query->step()) return std::nullopt;
        return anchorFromRow(*query);
    });
}

}  // namespace sealserver
