/*
 * Writes and reads RLP. The writers build on appendHeader, which picks the short or long length
 * form; rlpDecode and rlpItems build on decodeFirst, which enforces the canonical form. Decoded
 * items are views, so the buffer must outlive them. Reading goes one level at a time: the content
 * of a nested list is checked only when rlpItems opens it.
 */
#include "ethereum/Rlp.h"

namespace ethereum {

namespace {

// Big-endian bytes of `value` without leading zeros.
size_t appendBigEndian(Bytes& out, uint64_t value) {
    // Zero yields no bytes at all; 1024 (0x0400) yields 04 00 and a count of 2.
    size_t count = 0;
    for (uint64_t rest = value; rest != 0; rest >>= 8) ++count;
    for (size_t i = count; i > 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
    return count;
}

// The bases are 0x80 and 0xb7 for strings, 0xc0 and 0xf7 for lists. A 55-byte string gets the
// header b7, a 56-byte one b8 38, a 1024-byte one b9 04 00.
void appendHeader(Bytes& out, size_t size, uint8_t shortBase, uint8_t longBase) {
    if (size <= 55) {
        out.push_back(static_cast<uint8_t>(shortBase + size));
        return;
    }
    // The first byte depends on how many length bytes follow, so a placeholder is filled in
    // afterwards. An index is kept because push_back may move the buffer.
    const size_t at = out.size();
    out.push_back(0);
    const size_t lengthBytes = appendBigEndian(out, size);
    out[at] = static_cast<uint8_t>(longBase + lengthBytes);
}

// The item at the start of `data` (which may continue after it).
RlpItem decodeFirst(std::span<const uint8_t> data) {
    if (data.empty()) throw EthereumFormatError("RLP: an item is missing.");
    const uint8_t first = data[0];
    RlpItem item;
    size_t headerSize = 1;
    size_t payloadSize = 0;
    // Such a byte is its own encoding, so payload and encoded are the same single byte.
    if (first < 0x80) {
        item.payload = data.subspan(0, 1);
        item.encoded = data.subspan(0, 1);
        return item;
    }
    if (first <= 0xb7 || (first >= 0xc0 && first <= 0xf7)) {
        item.isList = first >= 0xc0;
        payloadSize = first - (item.isList ? 0xc0 : 0x80);
    } else {
        item.isList = first >= 0xf8;
        const size_t lengthBytes = first - (item.isList ? 0xf7 : 0xb7);
        // lengthBytes is at least 1 here, so this check also makes reading data[1] valid.
        if (data.size() < 1 + lengthBytes) throw EthereumFormatError("RLP: a length is cut short.");
        if (data[1] == 0) throw EthereumFormatError("RLP: a length has leading zeros.");
        if (lengthBytes > 4) throw EthereumFormatError("RLP: an item is longer than 4 GiB.");
        for (size_t i = 0; i < lengthBytes; ++i) payloadSize = (payloadSize << 8) | data[1 + i];
        if (payloadSize <= 55) throw EthereumFormatError("RLP: a short item has a long length.");
        headerSize = 1 + lengthBytes;
    }
    // Written as a subtraction so that no sum can overflow; headerSize is at most data.size() by
    // now.
    if (data.size() - headerSize < payloadSize) throw EthereumFormatError("RLP: an item is cut short.");
    item.payload = data.subspan(headerSize, payloadSize);
    item.encoded = data.subspan(0, headerSize + payloadSize);
    if (!item.isList && payloadSize == 1 && item.payload[0] < 0x80)
        throw EthereumFormatError("RLP: a single byte below 0x80 is written as a string.");
    return item;
}

}  // namespace

void rlpAppendString(Bytes& out, std::span<const uint8_t> data) {
    if (data.size() == 1 && data[0] < 0x80) {
        out.push_back(data[0]);
        return;
    }
    appendHeader(out, data.size(), 0x80, 0xb7);
    out.insert(out.end(), data.begin(), data.end());
}

void rlpAppendUint(Bytes& out, uint64_t value) {
    // Zero must not take this shortcut: it is written as the empty string, 0x80, not as a 0x00
    // byte.
    if (value != 0 && value < 0x80) {
        out.push_back(static_cast<uint8_t>(value));
        return;
    }
    Bytes digits;
    appendBigEndian(digits, value);
    rlpAppendString(out, digits);
}

void rlpAppendListHeader(Bytes& out, size_t payloadSize) { appendHeader(out, payloadSize, 0xc0, 0xf7); }

Bytes rlpList(const std::vector<Bytes>& items) {
    size_t size = 0;
    for (const Bytes& item : items) size += item.size();
    Bytes out;
    // Nine bytes is the longest header: the first byte and eight length bytes.
    out.reserve(size + 9);
    rlpAppendListHeader(out, size);
    for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
    return out;
}

RlpItem rlpDecode(std::span<const uint8_t> data) {
    const RlpItem item = decodeFirst(data);
    if (item.encoded.size() != data.size()) throw EthereumFormatError("RLP: bytes follow the item.");
    return item;
}

std::vector<RlpItem> rlpItems(const RlpItem& list) {
    if (!list.isList) throw EthereumFormatError("RLP: a list was expected, not a string.");
    std::vector<RlpItem> items;
    std::span<const uint8_t> rest = list.payload;
    while (!rest.empty()) {
        // Each item takes up at least one byte, so the loop always advances.
        items.push_back(decodeFirst(rest));
        rest = rest.subspan(items.back().encoded.size());
    }
    return items;
}

uint64_t rlpUint(const RlpItem& item, const std::string& what) {
    if (item.isList) throw EthereumFormatError(what + " is a list, not a number.");
    if (item.payload.size() > 8) throw EthereumFormatError(what + " is larger than 64 bits.");
    // This refuses a lone 0x00 too, since zero is written as an empty payload.
    if (!item.payload.empty() && item.payload[0] == 0)
        throw EthereumFormatError(what + " has leading zeros.");
    uint64_t value = 0;
    for (uint8_t byte : item.payload) value = (value << 8) | byte;
    return value;
}

}  // namespace ethereum
