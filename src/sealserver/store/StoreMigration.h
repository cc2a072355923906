#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace sealserver {

/// What a migration copied.
struct MigrationCounts {
    size_t items = 0;
    size_t rounds = 0;
    size_t anchors = 0;
    size_t ledgerRecords = 0;
};

/// Copies the SQLite store `sqliteFile`, and the development ledger file
/// beside it ("devledger.jsonl"), into the PostgreSQL database of
/// `conninfo`, keeping every id, so that every retrieval id handed out
/// before still names the same registration and every seal comes out the
/// same. One transaction: all or nothing. Holds the data directory's lock
/// meanwhile, so no instance may be running on it. Throws
/// std::runtime_error when the database already holds registrations, the
/// ledger is broken, or either store fails.
MigrationCounts migrateSqliteToPostgres(const std::filesystem::path& sqliteFile, const std::string& conninfo);

}  // namespace sealserver
