#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sealformat {

/// An Ethereum JSON-RPC quantity ("0x1f", hex digits of either case, at most
/// 16 of them) as a number; nullopt for anything else, "0x" alone included.
/// Shared by the service that anchors in Ethereum and the offline checker.
std::optional<uint64_t> parseHexQuantity(std::string_view text);

/// `value` as such a quantity: "0x0", "0x1f", lower-case, no leading zeros.
std::string hexQuantity(uint64_t value);

}  // namespace sealformat
