#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sealserver/SealStore.h"

namespace sealserver {

/// Retrieval ids: "s<item>" for a single registration, "b<item>" for a bulk,
/// "b<item>.<n>" for its n-th member (n from 1), all numbers in plain decimal.
struct RetrievalId {
    ItemKind kind = ItemKind::Single;
    int64_t itemId = 0;
    std::optional<uint64_t> member;  // 1-based, bulk members only
};

std::string singleRetrievalId(int64_t itemId);
std::string bulkRetrievalId(int64_t itemId);
std::string memberRetrievalId(int64_t bulkItemId, uint64_t member);

/// nullopt for anything that is not one of the three forms.
std::optional<RetrievalId> parseRetrievalId(std::string_view text);

}  // namespace sealserver
