/*
 * Picks the backend by kind: PostgreSQL gets its conninfo and pool settings, and whatever else is
 * configured falls through to SQLite in the data directory.
 */
#include "sealserver/store/OpenStore.h"

#include "sealserver/store/PostgresSealStore.h"
#include "sealserver/store/SqliteSealStore.h"

namespace sealserver {

std::unique_ptr<SealStore> openSealStore(const ServerConfig& config) {
    if (config.store.kind == StoreConfig::Kind::Postgresql)
        return std::make_unique<PostgresSealStore>(config.store.conninfo, config.store.pool);
    return std::make_unique<SqliteSealStore>(config.dataDir / "seals.sqlite");
}

}  // namespace sealserver
