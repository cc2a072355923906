/*
 * Keeps the database schema as a list of SQL scripts, one per version, and runs those that a
 * database has not had yet. The version a database has reached is the highest number in its
 * schema_version table, to which each applied script adds a row. Reading that number, running the
 * scripts and recording them share one transaction under an advisory lock, so a failure on the way
 * leaves the database at the version it had.
 */
#include "sealserver/store/PostgresSchema.h"

#include <stdexcept>
#include <string>

#include "sealserver/store/PostgresConnection.h"

namespace sealserver {
namespace {

// Each entry takes the schema from the version before it to its own; an
// entry once released is never changed, a change is a new entry.
constexpr const char* kMigrations[] = {
    // Version 1.
    R"sql(
CREATE TABLE items(
  id BIGSERIAL PRIMARY KEY,
  kind SMALLINT NOT NULL,
  api_key TEXT NOT NULL,
  sources TEXT NOT NULL,
  root BYTEA NOT NULL,
  members BYTEA,
  member_count BIGINT NOT NULL,
  lookup_info TEXT,
  callback TEXT,
  created_at BIGINT NOT NULL,
  round_id BIGINT,
  round_index BIGINT);
CREATE INDEX items_waiting ON items(id) WHERE round_id IS NULL;
CREATE INDEX items_by_round ON items(round_id, round_index);
CREATE TABLE rounds(
  id BIGSERIAL PRIMARY KEY,
  root BYTEA NOT NULL,
  leaf_count BIGINT NOT NULL,
  sources TEXT NOT NULL,
  pending SMALLINT NOT NULL, -- 2 under construction, 1 awaiting anchorings, 0 finished
  created_at BIGINT NOT NULL);
CREATE INDEX rounds_open ON rounds(id) WHERE pending <> 0;
CREATE TABLE anchors(
  id BIGSERIAL PRIMARY KEY,
  round_id BIGINT NOT NULL REFERENCES rounds(id),
  source TEXT NOT NULL,
  general_name TEXT NOT NULL,
  instance_name TEXT NOT NULL,
  blockchain_id TEXT NOT NULL,
  inserted_at BIGINT NOT NULL,
  anchored_value BYTEA NOT NULL,
  UNIQUE(round_id, source));
CREATE INDEX anchors_by_record ON anchors(general_name, instance_name, blockchain_id);
CREATE TABLE requests(
  api_key TEXT NOT NULL,
  request_id TEXT NOT NULL,
  fingerprint BYTEA NOT NULL,
  item_ids TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  PRIMARY KEY(api_key, request_id));
CREATE TABLE sent_transactions(
  round_id BIGINT NOT NULL REFERENCES rounds(id),
  source TEXT NOT NULL,
  transaction_id TEXT NOT NULL,
  sent_at BIGINT NOT NULL,
  PRIMARY KEY(round_id, source));
-- The development ledger: one chain, since every record names its
-- predecessor once and ids never repeat; a round is recorded at most once.
CREATE TABLE ledger(
  id BIGINT PRIMARY KEY,
  previous TEXT NOT NULL UNIQUE,
  value TEXT NOT NULL,
  time BIGINT NOT NULL,
  hash TEXT NOT NULL UNIQUE,
  round_id BIGINT UNIQUE REFERENCES rounds(id));
-- Whose turn it is to anchor: each new turn raises the epoch, and every
-- write of a turn checks it.
CREATE TABLE anchoring_turn(
  only_row BOOLEAN PRIMARY KEY DEFAULT true CHECK (only_row),
  epoch BIGINT NOT NULL,
  holder TEXT NOT NULL,
  renewed_at TIMESTAMPTZ NOT NULL);
INSERT INTO anchoring_turn(epoch, holder, renewed_at) VALUES(0, '', now());
)sql",
    // Version 2: the token of an anchoring in a time-stamping authority.
    R"sql(
ALTER TABLE anchors ADD COLUMN token BYTEA;
)sql",
};
// Version v sits at index v - 1, so the list and the constant must grow together. Otherwise the
// loop below would leave out the newest script or read past the end of the list.
static_assert(std::size(kMigrations) == kPostgresSchemaVersion);

}  // namespace

// Needs no flag for a new database: an empty schema_version counts as version 0, and the same loop
// then creates everything from the first script on.
void migratePostgresSchema(PostgresConnection& connection) {
    PostgresTransaction transaction(connection);
    // Comes before schema_version is created or read: a second instance waits here until the first
    // one's transaction has ended and then sees the version it committed. A lock of this kind goes
    // with the transaction, on commit and on rollback alike, so nothing releases it by hand.
    connection.query("SELECT pg_advisory_xact_lock($1::bigint)", PostgresParams().add(kMigrationLock));
    connection.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    const auto rows = connection.query("SELECT max(version)::bigint FROM schema_version");
    // max() over an empty table still returns one row, holding NULL, so row 0 can be read in
    // either case.
    const int64_t found = rows.isNull(0, 0) ? 0 : rows.int64(0, 0);
    // Tested before any script runs, because this program cannot know what a later version
    // changed.
    if (found > kPostgresSchemaVersion)
        throw std::runtime_error("The database has schema version " + std::to_string(found) +
                                 ", newer than this program's " + std::to_string(kPostgresSchemaVersion) +
                                 "; run the newer program.");
    // Found 0 runs both scripts, found 1 only kMigrations[1], found 2 none. The order matters:
    // version 2 alters a table that version 1 creates.
    for (int64_t version = found + 1; version <= kPostgresSchemaVersion; ++version) {
        connection.exec(kMigrations[version - 1]);
        // Adds a row for each version instead of updating one, which is why the version is read
        // with max().
        connection.query("INSERT INTO schema_version(version) VALUES($1::int)",
                         PostgresParams().add(version));
    }
    // Until here no other session sees any of the new tables or version rows.
    transaction.commit();
}

}  // namespace sealserver
