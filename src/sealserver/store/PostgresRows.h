#pragma once

#include <cstring>

#include "sealformat/Digest.h"
#include "sealserver/SealStore.h"
#include "sealserver/store/PostgresConnection.h"

/// What the PostgreSQL store's files share: the states of a round and the
/// way hashes and anchorings are read from rows.
namespace sealserver::postgresrows {

inline constexpr int64_t kUnderConstruction = 2;
inline constexpr int64_t kAwaitingAnchors = 1;

inline sealformat::Digest digestValue(const PostgresRows& rows, size_t row, int column) {
    const auto bytes = rows.bytes(row, column);
    sealformat::Digest digest{};
    if (bytes.size() != digest.size()) throw PostgresError("Stored hash has the wrong size.", "", false);
    std::memcpy(digest.data(), bytes.data(), digest.size());
    return digest;
}

/// From the columns round_id, source, general_name, instance_name,
/// blockchain_id, inserted_at, anchored_value, token.
inline AnchorRecord anchorFromRow(const PostgresRows& rows, size_t row) {
    AnchorRecord record;
    record.roundId = rows.int64(row, 0);
    record.source = rows.text(row, 1);
    record.anchor.blockchainGeneralName = rows.text(row, 2);
    record.anchor.instanceName = rows.text(row, 3);
    record.anchor.blockChainId = rows.text(row, 4);
    record.anchor.insertedIntoBlockchainAt = static_cast<uint64_t>(rows.int64(row, 5));
    record.value = digestValue(rows, row, 6);
    if (!rows.isNull(row, 7)) {
        const auto token = rows.bytes(row, 7);
        record.anchor.timeStampToken.assign(token.begin(), token.end());
    }
    return record;
}

}  // namespace sealserver::postgresrows
