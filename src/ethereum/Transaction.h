#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "ethereum/Keccak.h"
#include "ethereum/Rlp.h"

namespace ethereum {

/// The transaction types this code reads and writes: legacy (0), access
/// list (1, EIP-2930), fee market (2, EIP-1559), blob (3, EIP-4844) and
/// set code (4, EIP-7702).
inline constexpr unsigned kHighestTransactionType = 4;

/// The canonical encoding of a transaction as the node's JSON-RPC describes
/// it (an entry of a block fetched with full transactions): the RLP list of a
/// legacy transaction, or the type byte followed by the RLP list of a typed
/// one. This is what the transaction's hash is taken of and what the block's
/// transaction trie holds. A node that gives the encoding itself ("raw") is
/// taken at its word; the trie root shows whether it was right. Throws
/// EthereumFormatError for a missing or malformed member or a type above
/// kHighestTransactionType ("transaction type N is not supported").
Bytes encodeTransaction(const nlohmann::json& transaction);

/// What the offline check needs of a transaction's encoding.
struct DecodedTransaction {
    unsigned type = 0;
    std::optional<uint64_t> chainId;  // legacy transactions before EIP-155 name none
    Hash hash{};                      // keccak256 of the encoding: the transaction id
    size_t inputOffset = 0;           // where the input data starts in the encoding
    size_t inputSize = 0;
};

/// Decodes a canonical encoding. Throws EthereumFormatError when it is not
/// one of the supported types or breaks its RLP layout.
DecodedTransaction decodeTransaction(std::span<const uint8_t> encoded);

}  // namespace ethereum
