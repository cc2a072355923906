#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sealformat {

/// A raw SHA-256 value.
using Digest = std::array<uint8_t, 32>;

/// SHA-256 of `size` bytes at `data`.
Digest sha256(const uint8_t* data, size_t size);

/// SHA-256(left || right): one Merkle parent.
Digest sha256Concat(const Digest& left, const Digest& right);

/// 64 lower-case hex digits.
std::string toHex(const Digest& digest);

/// The digest written as exactly 64 hex digits of either case; nullopt for
/// any other length or a non-hex character.
std::optional<Digest> digestFromHex(std::string_view hex);

}  // namespace sealformat
