#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// How both stores keep lists in one column: source names and item ids,
/// comma-separated.
namespace sealserver::storetext {

std::string joinSources(const std::vector<std::string>& sources);
std::vector<std::string> splitSources(const std::string& text);

std::string joinIds(const std::vector<int64_t>& ids);
/// Throws std::runtime_error for text that is not such a list.
std::vector<int64_t> splitIds(const std::string& text);

}  // namespace sealserver::storetext
