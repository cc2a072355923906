/*
 * Moves a whole embedded store into a PostgreSQL database that holds no registrations yet. It
 * takes the directory lock, brings both schemas up to date, then copies table after table and the
 * ledger file inside one PostgreSQL transaction, sets the id sequences and commits. Rows come from
 * a SQLite statement, or from ledger records held in memory, and are appended as text lines to a
 * buffer that a callback fills piece by piece. An exception on the way skips the commit, so the
 * copied rows are not kept.
 */
#include "sealserver/store/StoreMigration.h"

#include <fcntl.h>
#include <sys/file.h>

#include <map>
#include <stdexcept>
#include <string_view>

#include "core/FileDescriptor.h"
#include "core/Util.h"
#include "sealserver/DevLedger.h"
#include "sealserver/store/PostgresConnection.h"
#include "sealserver/store/PostgresSchema.h"
#include "sealserver/store/SqliteDatabase.h"
#include "sealserver/store/SqliteSealStore.h"

namespace sealserver {
namespace {

namespace fs = std::filesystem;

// A refill stops after the row that brings the buffer to this size, 1,048,576 bytes. The limit is
// tested between rows, so a buffer six bytes short of it still takes one more whole row.
constexpr size_t kCopyChunkBytes = 1 << 20;

// One row in COPY's text format: tab between fields, \N for NULL, and
// backslash, tab and line ends escaped.
class CopyRow {
public:
    explicit CopyRow(std::string& out) : out_(out) {}
    // The line end is written when the object goes out of scope, so one row must be destroyed
    // before the next is started on the same buffer.
    ~CopyRow() { out_ += '\n'; }
    // A copy would end the same row a second time from its own destructor.
    CopyRow(const CopyRow&) = delete;
    CopyRow& operator=(const CopyRow&) = delete;

    // Escaping the backslash also keeps values apart from the NULL marker: a stored text \N goes
    // out as \\N and is read back as text.
    void text(std::string_view value) {
        separate();
        for (const char c : value) {
            switch (c) {
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                default:
                    out_ += c;
            }
        }
    }
    void number(int64_t value) {
        separate();
        out_ += std::to_string(value);
    }
    void bytes(const uint8_t* data, size_t size) {
        separate();
        // This literal yields two backslashes and an x. COPY's unescaping takes one backslash
        // away, and PostgreSQL reads the remaining \x as the start of hexadecimal bytea input, so
        // the bytes 01 20 go out as \\x0120.
        out_ += "\\\\x";
        out_ += Util::toHex(data, size);
    }
    void null() {
        separate();
        out_ += "\\N";
    }

private:
    // Runs before each field, null ones included, so a row of three fields holds two tabs and an
    // empty text still counts as a field.
    void separate() {
        if (!first_) out_ += '\t';
        first_ = false;
    }
    std::string& out_;
    bool first_ = true;
};

// Copies the rows of `select` into `table`; `kinds` names each column's
// kind: 'i' integer, 't' text, 'b' bytes. Returns the number of rows.
size_t copyTable(SqliteDatabase& from, PostgresConnection& to, const std::string& select,
                 const std::string& table, const std::string& kinds) {
    auto rows = from.prepare(select);
    size_t count = 0;
    to.copyIn("COPY " + table + " FROM STDIN", [&](std::string& out) {
        while (out.size() < kCopyChunkBytes) {
            // False tells copyIn that the rows have run out; rows appended earlier in this same
            // call are still in `out` then.
            if (!rows.step()) return false;
            ++count;
            CopyRow row(out);
            // The length of `kinds` decides how many columns are read, so it has to agree in count
            // and order with both the SELECT and the COPY column list.
            for (size_t column = 0; column < kinds.size(); ++column) {
                const int c = static_cast<int>(column);
                // NULL is tested before the kind, which keeps it distinct from 0, an empty text
                // and an empty blob.
                if (rows.isNull(c)) {
                    row.null();
                } else if (kinds[column] == 'i') {
                    row.number(rows.columnInt64(c));
                } else if (kinds[column] == 't') {
                    row.text(rows.columnText(c));
                } else {
                    size_t size = 0;
                    const uint8_t* data = rows.columnBlob(c, size);
                    row.bytes(data, size);
                }
            }
        }
        return true;
    });
    return count;
}

size_t copyLedger(SqliteDatabase& from, PostgresConnection& to, const fs::path& ledgerFile) {
    const auto records = DevLedger::readRecords(ledgerFile);
    // The round each record anchored; a record whose anchoring a crash lost has none.
    std::map<std::string, int64_t> roundOf;
    auto anchored = from.prepare("SELECT blockchain_id, round_id FROM anchors WHERE source = 'devledger'");
    while (anchored.step()) roundOf[anchored.columnText(0)] = anchored.columnInt64(1);
    // Kept outside the callback, so that each call goes on at the record where the previous buffer
    // became full.
    size_t next = 0;
    to.copyIn("COPY ledger(id, previous, value, time, hash, round_id) FROM STDIN", [&](std::string& out) {
        for (; next < records.size() && out.size() < kCopyChunkBytes; ++next) {
            const auto& record = records[next];
            CopyRow row(out);
            row.number(static_cast<int64_t>(record.id));
            row.text(record.previous);
            row.text(record.value);
            row.number(static_cast<int64_t>(record.time));
            row.text(record.hash);
            const auto round = roundOf.find(record.hash);
            if (round == roundOf.end())
                row.null();
            else
                row.number(round->second);
        }
        // False after the last record, and at once for an empty ledger.
        return next < records.size();
    });
    return records.size();
}

}  // namespace

MigrationCounts migrateSqliteToPostgres(const fs::path& sqliteFile, const std::string& conninfo) {
    if (!fs::is_regular_file(sqliteFile))
        throw std::runtime_error("There is no SQLite store at " + sqliteFile.string() + ".");
    const fs::path dataDir = sqliteFile.parent_path();
    const fs::path lockFile = dataDir / "lock";
    // The flock lasts as long as this descriptor stays open, so `lock` has to live until the
    // function returns. LOCK_NB makes a held lock fail at once instead of waiting for the other
    // process.
    const FileDescriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        throw std::runtime_error("The data directory " + dataDir.string() +
                                 " is in use by a running instance; stop it before migrating.");
    // Brings an older file to the current schema first.
    { SqliteSealStore upgraded(sqliteFile); }
    // Opened after the upgrading store has been destroyed, so the SELECTs below find the current
    // schema's columns.
    SqliteDatabase from(sqliteFile);

    PostgresConnection to(conninfo);
    // Runs before the transaction opens, so the schema step is not part of what a failed copy
    // takes back.
    migratePostgresSchema(to);
    PostgresTransaction transaction(to);
    // The three counts are summed, so a single row in items, rounds or ledger is enough to refuse.
    // The copied ids are kept as they are and could collide with existing ones.
    const auto used = to.query(
        "SELECT (SELECT count(*) FROM items) + (SELECT count(*) FROM rounds) + (SELECT count(*) FROM "
        "ledger)");
    if (used.int64(0, 0) != 0)
        throw std::runtime_error(
            "The PostgreSQL store holds registrations already; migrate into an empty database.");

    MigrationCounts counts;
    counts.rounds =
        copyTable(from, to, "SELECT id, root, leaf_count, sources, pending, created_at FROM rounds",
                  "rounds(id, root, leaf_count, sources, pending, created_at)", "ibtiii");
    // Items and anchors carry a round_id, and they are copied after the rounds it names.
    counts.items = copyTable(from, to,
                             "SELECT id, kind, api_key, sources, root, members, member_count, lookup_info, "
                             "callback, created_at, round_id, round_index FROM items",
                             "items(id, kind, api_key, sources, root, members, member_count, lookup_info, "
                             "callback, created_at, round_id, round_index)",
                             "iittbbittiii");
    counts.anchors = copyTable(from, to,
                               "SELECT id, round_id, source, general_name, instance_name, blockchain_id, "
                               "inserted_at, anchored_value, token FROM anchors",
                               "anchors(id, round_id, source, general_name, instance_name, blockchain_id, "
                               "inserted_at, anchored_value, token)",
                               "iittttibb");
    // The row counts of this table and the next are dropped, as MigrationCounts has no field for
    // them.
    copyTable(from, to, "SELECT api_key, request_id, fingerprint, item_ids, created_at FROM requests",
              "requests(api_key, request_id, fingerprint, item_ids, created_at)", "ttbti");
    copyTable(from, to, "SELECT round_id, source, transaction_id, sent_at FROM sent_transactions",
              "sent_transactions(round_id, source, transaction_id, sent_at)", "itti");
    counts.ledgerRecords = copyLedger(from, to, dataDir / "devledger.jsonl");
    // New ids continue after the copied ones.
    for (const char* table : {"items", "rounds", "anchors"})
        to.query(std::string("SELECT setval(pg_get_serial_sequence('") + table +
                 "', 'id'), COALESCE(max(id), 0) + 1, false) FROM " + table);
    transaction.commit();
    return counts;
}

}  // namespace sealserver
