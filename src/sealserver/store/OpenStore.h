#pragma once

#include <memory>

#include "sealserver/SealStore.h"
#include "sealserver/ServerConfig.h"

namespace sealserver {

/// The store the configuration names: SQLite in the data directory
/// ("seals.sqlite", which must exist already as a folder), or the
/// PostgreSQL database of its conninfo. Throws SqliteError,
/// StoreUnavailable or PostgresError.
std::unique_ptr<SealStore> openSealStore(const ServerConfig& config);

}  // namespace sealserver
