#pragma once

#include <cstdint>

namespace sealserver {

class PostgresConnection;

/// The schema version this code writes.
inline constexpr int kPostgresSchemaVersion = 2;

/// Session advisory lock held by the instance whose turn it is to anchor.
inline constexpr int64_t kAnchoringLock = 0x5156'5345'414c'0001;  // "QVSEAL" 1
/// Transaction advisory lock under which the schema is created or migrated.
inline constexpr int64_t kMigrationLock = 0x5156'5345'414c'0002;

/// Creates the tables or brings them to the current version, in one
/// transaction under the migration lock, so that instances starting at once
/// migrate once. Throws PostgresError, or std::runtime_error when the
/// database was written by a newer version.
void migratePostgresSchema(PostgresConnection& connection);

}  // namespace sealserver
