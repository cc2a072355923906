#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ethereum {

/// A 32-byte value: a Keccak-256 digest, a block hash, a trie root.
using Hash = std::array<uint8_t, 32>;

/// Ethereum's Keccak-256 (the original padding, not SHA3-256) of `data`.
Hash keccak256(std::span<const uint8_t> data);

}  // namespace ethereum
