/*
 * Stores registrations in PostgreSQL and reads items, rounds, anchorings and the ledger back. Each
 * call goes through withSession, which borrows a session from the pool and turns a lost connection
 * into StoreUnavailable. Both kinds of registration pass their INSERT to registerOnce, which
 * commits it together with the request key, so that a repeated request gets the ids of the first.
 * The readers need no order of calls among themselves; the constructor has brought the schema up
 * to date before any of them can run.
 */
#include "sealserver/store/PostgresSealStore.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sealserver/Log.h"
#include "sealserver/store/PostgresRows.h"
#include "sealserver/store/PostgresSchema.h"
#include "sealserver/store/StoreClock.h"
#include "sealserver/store/StoreText.h"

namespace sealserver {
namespace {

using sealformat::Digest;
using namespace postgresrows;

// An absent value is stored as NULL, which keeps it apart from an empty string. Returns the
// parameters so that a caller can go on chaining.
PostgresParams& addOptional(PostgresParams& params, const std::optional<std::string>& value) {
    return value ? params.add(*value) : params.addNull();
}

// Bounds the rows that one result of roundLeaves holds; a shorter result also tells it that the
// round has ended.
constexpr size_t kLeavesPerRead = 50'000;

// anchorFromRow reads these columns by position, so the order here must stay in step with it.
// Callers append their WHERE directly, hence the space at the end.
const std::string kAnchorColumns =
    "SELECT round_id, source, general_name, instance_name, blockchain_id, inserted_at, anchored_value, token "
    "FROM anchors ";

const char* const kConflict = "The request id was used before for another registration.";

}  // namespace

// The pool is built from the member conninfo_, since the parameter has been moved from by then;
// this relies on conninfo_ being declared before pool_. A pool size of 0 becomes 1.
PostgresSealStore::PostgresSealStore(std::string conninfo, size_t poolSize)
    : conninfo_(std::move(conninfo)), pool_(conninfo_, std::max<size_t>(poolSize, 1)) {
    withSession([](PostgresConnection& session) {
        migratePostgresSchema(session);
        // Of the values this setting can have, only "off" lets COMMIT return before the server's
        // own log is flushed to disk.
        const auto setting = session.query("SELECT current_setting('synchronous_commit')");
        if (setting.text(0, 0) == "off")
            logLine(
                "Warning: the database commits asynchronously (synchronous_commit = off); a crash of it "
                "can lose registrations that were acknowledged.");
        return 0;
    });
}

PostgresSealStore::~PostgresSealStore() = default;

// Errors of the database that leave the connection intact, and exceptions of other types such as
// RequestConflict, reach the caller unchanged.
template <typename Work>
auto PostgresSealStore::withSession(Work&& work) -> decltype(work(std::declval<PostgresConnection&>())) {
    try {
        return pool_.run(std::forward<Work>(work));
    } catch (const PostgresError& error) {
        if (error.connectionLost())
            throw StoreUnavailable(std::string("The database is out of reach: ") + error.what());
        throw;
    }
}

// The key is looked up before the transaction starts, so a plain retry writes nothing. Otherwise
// the items and their key are committed together: no key can point to items that were never
// stored. Without a request id there is only the insert and the commit, and a repeated call
// registers again.
std::vector<int64_t> PostgresSealStore::registerOnce(
    const RegistrationInfo& info, const std::function<std::vector<int64_t>(PostgresConnection&)>& insert) {
    // Used before the insert and again after a lost race; call it only when info.request is set.
    // The fingerprint must match, or a reused id would return the ids of a different registration.
    auto earlier = [&](PostgresConnection& session) -> std::optional<std::vector<int64_t>> {
        const auto rows =
            session.query("SELECT fingerprint, item_ids FROM requests WHERE api_key = $1 AND request_id = $2",
                          PostgresParams().add(info.apiKey).add(info.request->id));
        if (rows.size() == 0) return std::nullopt;
        if (digestValue(rows, 0, 0) != info.request->fingerprint) throw RequestConflict(kConflict);
        return storetext::splitIds(rows.text(0, 1));
    };
    return withSession([&](PostgresConnection& session) {
        if (info.request)
            if (auto ids = earlier(session)) return *ids;
        PostgresTransaction transaction(session);
        std::vector<int64_t> ids = insert(session);
        if (info.request) {
            PostgresParams params;
            params.add(info.apiKey).add(info.request->id);
            params.addBytes(info.request->fingerprint.data(), info.request->fingerprint.size());
            params.add(storetext::joinIds(ids)).add(nowMillis());
            // A retry racing its first attempt waits here for it and then finds its key.
            const auto inserted = session.query(
                "INSERT INTO requests(api_key, request_id, fingerprint, item_ids, created_at) "
                "VALUES($1, $2, $3, $4, $5::bigint) ON CONFLICT DO NOTHING RETURNING 1",
                params);
            // No returned row means that the key exists already. Say two attempts both found no
            // key: the first commits item 7, the second has inserted item 8, gets no row here,
            // rolls item 8 back and answers 7. The second lookup compares fingerprints too, so a
            // different registration racing under the same id ends in RequestConflict.
            if (inserted.size() == 0) {
                transaction.rollback();
                if (auto first = earlier(session)) return *first;
                throw StoreUnavailable("A registration under the same request id vanished; try again.");
            }
        }
        // If the connection breaks here, the caller cannot tell whether the commit took effect.
        // Repeating the call with the same request id settles it, as the key is found exactly when
        // the items were stored.
        transaction.commit();
        return ids;
    });
}

// Writes all hashes with one statement: they travel as a single byte string and the lookup infos
// as a single array, and the database cuts both apart by row number.
std::vector<int64_t> PostgresSealStore::addSingles(const RegistrationInfo& info,
                                                   const std::vector<Digest>& hashes,
                                                   const std::vector<std::string>& lookupInfos) {
    return registerOnce(info, [&](PostgresConnection& session) {
        std::string packed(hashes.size() * sizeof(Digest), '\0');
        // An empty vector may have a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (!hashes.empty()) std::memcpy(packed.data(), hashes.data(), packed.size());
        PostgresParams params;
        // Each add fills the next placeholder, so the order of these calls has to follow $1 to $7
        // in the statement.
        params.add(info.apiKey)
            .add(storetext::joinSources(info.sources))
            .addBytes(packed.data(), packed.size());
        params.add(textArrayLiteral(lookupInfos));
        addOptional(params, info.callback).add(nowMillis()).add(static_cast<int64_t>(hashes.size()));
        // SQL counts bytes from 1: n = 1 takes bytes 1 to 32, n = 2 bytes 33 to 64. The 32 must
        // equal sizeof(Digest), by which the bytes were packed. An array index past the end yields
        // NULL, so a hash without a lookup info gets none. With no hashes the series is empty and
        // no row is inserted.
        const auto rows = session.query(
            "INSERT INTO items(kind, api_key, sources, root, members, member_count, lookup_info, callback, "
            "created_at) "
            "SELECT 0, $1, $2, substring($3::bytea FROM (n - 1) * 32 + 1 FOR 32), NULL, 1, ($4::text[])[n], "
            "$5::text, $6::bigint FROM generate_series(1, $7::int) AS n ORDER BY n RETURNING id",
            params);
        // One session draws ids from the sequence in increasing order, in the order rows are inserted.
        std::vector<int64_t> ids;
        ids.reserve(rows.size());
        for (size_t row = 0; row < rows.size(); ++row) ids.push_back(rows.int64(row, 0));
        // RETURNING promises no order of its rows. Sorted, the ids line up with the input again:
        // ids[k] belongs to hashes[k].
        std::sort(ids.begin(), ids.end());
        return ids;
    });
}

// A bulk is one row of kind 1: its root is what a round takes in as a leaf, and its members lie
// end to end in one column, from which members() cuts them again.
int64_t PostgresSealStore::addBulk(const RegistrationInfo& info, const Digest& root,
                                   const std::vector<Digest>& members) {
    const auto ids = registerOnce(info, [&](PostgresConnection& session) {
        PostgresParams params;
        params.add(info.apiKey).add(storetext::joinSources(info.sources)).addBytes(root.data(), root.size());
        params.addBytes(members.data(), members.size() * sizeof(Digest));
        params.add(static_cast<int64_t>(members.size()));
        addOptional(params, info.lookupInfos);
        addOptional(params, info.callback).add(nowMillis());
        const auto rows = session.query(
            "INSERT INTO items(kind, api_key, sources, root, members, member_count, lookup_info, callback, "
            "created_at) VALUES(1, $1, $2, $3, $4, $5::bigint, $6, $7, $8::bigint) RETURNING id",
            params);
        return std::vector<int64_t>{rows.int64(0, 0)};
    });
    // The ids may come from an earlier request under the same key. Any count but one means that it
    // was not a bulk registration.
    if (ids.size() != 1) throw RequestConflict(kConflict);
    return ids.front();
}

// The LEFT JOIN keeps items that have no round yet. For those r.pending is NULL, the CASE falls
// through to ELSE and round_id stays NULL; with pending 1 or 0 the round is shown.
std::optional<ItemRecord> PostgresSealStore::item(int64_t id) {
    return withSession([&](PostgresConnection& session) -> std::optional<ItemRecord> {
        // A round under construction is not yet one: its tree is not final.
        const auto rows = session.query(
            "SELECT i.id, i.kind::bigint, i.api_key, i.sources, i.root, i.member_count, "
            "CASE WHEN r.pending = 2 THEN NULL ELSE i.round_id END, i.round_index "
            "FROM items i LEFT JOIN rounds r ON r.id = i.round_id WHERE i.id = $1::bigint",
            PostgresParams().add(id));
        if (rows.size() == 0) return std::nullopt;
        ItemRecord record;
        record.id = rows.int64(0, 0);
        record.kind = rows.int64(0, 1) == 1 ? ItemKind::Bulk : ItemKind::Single;
        record.apiKey = rows.text(0, 2);
        record.sources = storetext::splitSources(rows.text(0, 3));
        record.root = digestValue(rows, 0, 4);
        record.memberCount = static_cast<uint64_t>(rows.int64(0, 5));
        // The query hides only the round id of an unfinished round, not the index, so the index
        // may be read only under this test.
        if (!rows.isNull(0, 6)) {
            record.roundId = rows.int64(0, 6);
            record.roundIndex = static_cast<uint64_t>(rows.int64(0, 7));
        }
        return record;
    });
}

// An unknown id and the id of a single both give an empty list, because the query asks for kind 1.
std::vector<Digest> PostgresSealStore::members(int64_t bulkId) {
    return withSession([&](PostgresConnection& session) {
        const auto rows = session.query("SELECT members FROM items WHERE id = $1::bigint AND kind = 1",
                                        PostgresParams().add(bulkId));
        std::vector<Digest> members;
        if (rows.size() == 0) return members;
        const auto bytes = rows.bytes(0, 0);
        // Without this test the division below would silently drop an incomplete last hash.
        if (bytes.size() % sizeof(Digest) != 0)
            throw PostgresError("Stored bulk members are damaged.", "", false);
        members.resize(bytes.size() / sizeof(Digest));
        if (!bytes.empty()) std::memcpy(members.data(), bytes.data(), bytes.size());
        return members;
    });
}

// Reads the round in pages, taking the number of leaves collected so far as the next round_index.
// This needs indices that run from 0 without gaps. With 120,000 leaves the pages start at 0,
// 50,000 and 100,000, and the last brings 20,000, which ends the loop. Each page borrows a session
// anew, so the leaves must not change in between.
std::vector<Digest> PostgresSealStore::roundLeaves(int64_t roundId) {
    std::vector<Digest> leaves;
    for (;;) {
        const size_t before = leaves.size();
        withSession([&](PostgresConnection& session) {
            const auto rows = session.query(
                "SELECT root FROM items WHERE round_id = $1::bigint AND round_index >= $2::bigint "
                "ORDER BY round_index LIMIT $3::bigint",
                PostgresParams()
                    .add(roundId)
                    .add(static_cast<int64_t>(before))
                    .add(static_cast<int64_t>(kLeavesPerRead)));
            for (size_t row = 0; row < rows.size(); ++row) leaves.push_back(digestValue(rows, row, 0));
            return 0;
        });
        // A round of exactly 50,000 leaves takes one more read, which comes back empty. An unknown
        // round ends here at once with an empty list.
        if (leaves.size() - before < kLeavesPerRead) return leaves;
    }
}

std::vector<AnchorRecord> PostgresSealStore::anchorsOfRound(int64_t roundId) {
    return withSession([&](PostgresConnection& session) {
        const auto rows = session.query(kAnchorColumns + "WHERE round_id = $1::bigint ORDER BY id",
                                        PostgresParams().add(roundId));
        std::vector<AnchorRecord> anchors;
        for (size_t row = 0; row < rows.size(); ++row) anchors.push_back(anchorFromRow(rows, row));
        return anchors;
    });
}

// All three names must match exactly; they are the columns of the index anchors_by_record, which
// serves this lookup.
std::optional<AnchorRecord> PostgresSealStore::findAnchor(const std::string& generalName,
                                                          const std::string& instanceName,
                                                          const std::string& blockChainId) {
    return withSession([&](PostgresConnection& session) -> std::optional<AnchorRecord> {
        const auto rows = session.query(
            kAnchorColumns + "WHERE general_name = $1 AND instance_name = $2 AND blockchain_id = $3 LIMIT 1",
            PostgresParams().add(generalName).add(instanceName).add(blockChainId));
        if (rows.size() == 0) return std::nullopt;
        return anchorFromRow(rows, 0);
    });
}

// Ascending ids give the chain in a fixed order; an empty ledger gives an empty list. The values
// below fill the record by position, so the columns must keep the order of its fields.
std::vector<sealformat::LedgerRecord> PostgresSealStore::ledgerRecords() {
    return withSession([&](PostgresConnection& session) {
        const auto rows = session.query("SELECT id, previous, value, time, hash FROM ledger ORDER BY id");
        std::vector<sealformat::LedgerRecord> records;
        records.reserve(rows.size());
        for (size_t row = 0; row < rows.size(); ++row)
            records.push_back({static_cast<uint64_t>(rows.int64(row, 0)), rows.text(row, 1),
                               rows.text(row, 2), static_cast<uint64_t>(rows.int64(row, 3)),
                               rows.text(row, 4)});
        return records;
    });
}

}  // namespace sealserver
