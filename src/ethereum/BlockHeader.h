#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

#include "ethereum/Keccak.h"
#include "ethereum/Rlp.h"

namespace ethereum {

/// The RLP encoding of a block's header from the node's JSON-RPC block: the
/// fifteen fields of the first forks, then, as far as the block has them,
/// baseFeePerGas (London), withdrawalsRoot (Shanghai), blobGasUsed,
/// excessBlobGas and parentBeaconBlockRoot (Cancun) and requestsHash
/// (Prague). Its keccak256 is the block hash. Throws EthereumFormatError for
/// a missing or malformed member, or a later field without an earlier one.
Bytes encodeHeader(const nlohmann::json& block);

/// What the offline check needs of an encoded header.
struct DecodedHeader {
    uint64_t number = 0;
    uint64_t timestamp = 0;  // seconds since the epoch
    Hash transactionsRoot{};
    size_t transactionsRootOffset = 0;  // where it lies in the encoding
    Hash hash{};                        // keccak256 of the encoding: the block hash
    size_t fields = 0;
};

/// Decodes an encoded header of any of those forks (fifteen fields or more;
/// later forks append fields, and the hash covers them all). Throws
/// EthereumFormatError for anything else.
DecodedHeader decodeHeader(std::span<const uint8_t> encoded);

}  // namespace ethereum
