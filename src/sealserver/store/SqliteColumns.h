#pragma once

#include <cstring>

#include "sealformat/Digest.h"
#include "sealserver/store/SqliteDatabase.h"

/// What the SQLite store's files share: the states of a round and the way a
/// hash is read from a column.
namespace sealserver::sqlitecolumns {

inline constexpr int64_t kUnderConstruction = 2;
inline constexpr int64_t kAwaitingAnchors = 1;

inline sealformat::Digest digestColumn(const SqliteStatement& statement, int column) {
    size_t size = 0;
    const uint8_t* data = statement.columnBlob(column, size);
    sealformat::Digest digest{};
    if (data == nullptr || size != digest.size()) throw SqliteError("Stored hash has the wrong size.");
    std::memcpy(digest.data(), data, digest.size());
    return digest;
}

}  // namespace sealserver::sqlitecolumns
