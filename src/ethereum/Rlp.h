#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

/// Recursive Length Prefix, Ethereum's encoding of byte strings and lists.
namespace ethereum {

using Bytes = std::vector<uint8_t>;

/// Ethereum data that breaks its format (RLP, a transaction, a header, a
/// trie proof); what() is a one-line reason.
class EthereumFormatError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// Appends the encoding of the byte string `data`.
void rlpAppendString(Bytes& out, std::span<const uint8_t> data);
/// Appends the encoding of a number: big-endian without leading zeros (0 is
/// the empty string).
void rlpAppendUint(Bytes& out, uint64_t value);
/// Appends a list header for a payload of `payloadSize` bytes; the caller
/// appends the payload (the encoded items) after it.
void rlpAppendListHeader(Bytes& out, size_t payloadSize);
/// The list of the already encoded `items`.
Bytes rlpList(const std::vector<Bytes>& items);

/// One decoded item, pointing into the decoded buffer.
struct RlpItem {
    bool isList = false;
    std::span<const uint8_t> payload;  // the string's bytes, or the list's encoded items
    std::span<const uint8_t> encoded;  // header and payload
};

/// Decodes the one item that fills `data` exactly. Throws EthereumFormatError
/// for a truncated item, bytes after it, or a non-canonical encoding (a long
/// form where the short one fits, a length with leading zeros, a single byte
/// below 0x80 written as a string).
RlpItem rlpDecode(std::span<const uint8_t> data);

/// The items of a list item, each checked as rlpDecode does. Throws
/// EthereumFormatError when `list` is a string or an item is malformed.
std::vector<RlpItem> rlpItems(const RlpItem& list);

/// The number a string item stands for. Throws EthereumFormatError for a
/// list, leading zeros or more than 8 bytes; `what` names it in the message.
uint64_t rlpUint(const RlpItem& item, const std::string& what);

}  // namespace ethereum
