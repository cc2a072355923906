/*
 * Turns a JSON-RPC block into the RLP bytes of its header and reads a few values back out of such
 * bytes. Encoding walks one table of names and kinds, gathers the encoded fields in a buffer and
 * writes the list header once their total size is known. Decoding picks fields by their position
 * in that same order, so the table and the indices in decodeHeader have to change together.
 */
#include "ethereum/BlockHeader.h"

#include <array>

#include "ethereum/RpcFields.h"

namespace ethereum {

namespace {

using namespace rpcfields;

// Decides how a member is encoded. Nonce is separate from Quantity because it keeps all its 8
// bytes: as a Quantity, 0x0000000000000042 would shrink to the one byte 0x42 and the block hash
// would change.
enum Kind { Hash32, Address, Bloom, Quantity, Data, Nonce };

struct HeaderField {
    const char* name;
    Kind kind;
};

// In the order of the encoding; the fields from baseFeePerGas on came with later forks.
constexpr std::array<HeaderField, 21> kFields{{{"parentHash", Hash32},
                                               {"sha3Uncles", Hash32},
                                               {"miner", Address},
                                               {"stateRoot", Hash32},
                                               {"transactionsRoot", Hash32},
                                               {"receiptsRoot", Hash32},
                                               {"logsBloom", Bloom},
                                               {"difficulty", Quantity},
                                               {"number", Quantity},
                                               {"gasLimit", Quantity},
                                               {"gasUsed", Quantity},
                                               {"timestamp", Quantity},
                                               {"extraData", Data},
                                               {"mixHash", Hash32},
                                               {"nonce", Nonce},
                                               {"baseFeePerGas", Quantity},
                                               {"withdrawalsRoot", Hash32},
                                               {"blobGasUsed", Quantity},
                                               {"excessBlobGas", Quantity},
                                               {"parentBeaconBlockRoot", Hash32},
                                               {"requestsHash", Hash32}}};
// Serves both as the index of baseFeePerGas, the first field that may be absent, and as the
// smallest field count decodeHeader accepts.
constexpr size_t kFirstForkFields = 15;

}  // namespace

Bytes encodeHeader(const nlohmann::json& block) {
    if (!block.is_object()) throw EthereumFormatError("The block is not an object.");
    const std::string what = "The block header";
    Bytes fields;
    // Ends up as the index of the first absent later field. A block with withdrawalsRoot (16) but
    // no blobGasUsed (17) gets 17; with nothing absent it stays 21.
    size_t count = kFields.size();
    for (size_t i = kFirstForkFields; i < kFields.size(); ++i)
        if (!has(block, kFields[i].name)) {
            count = i;
            break;
        }
    // RLP fields are known by position alone, so a gap would move each later field into another
    // one's place. Hence a field present after the first absent one is an error.
    for (size_t i = count; i < kFields.size(); ++i)
        if (has(block, kFields[i].name))
            throw EthereumFormatError(what + " has \"" + kFields[i].name + "\" but no \"" +
                                      kFields[count].name + "\".");
    for (size_t i = 0; i < count; ++i) {
        const HeaderField& field = kFields[i];
        switch (field.kind) {
            case Hash32:
                appendFixed(fields, block, field.name, 32, what);
                break;
            case Address:
                appendFixed(fields, block, field.name, 20, what);
                break;
            case Bloom:
                appendFixed(fields, block, field.name, 256, what);
                break;
            case Nonce:
                appendFixed(fields, block, field.name, 8, what);
                break;
            case Quantity:
                appendQuantity(fields, block, field.name, what);
                break;
            case Data:
                appendData(fields, block, field.name, what);
                break;
        }
    }
    Bytes encoded;
    // The header states the payload's size, so it can be written only after all fields are
    // encoded.
    rlpAppendListHeader(encoded, fields.size());
    encoded.insert(encoded.end(), fields.begin(), fields.end());
    return encoded;
}

DecodedHeader decodeHeader(std::span<const uint8_t> encoded) {
    const std::vector<RlpItem> fields = rlpItems(rlpDecode(encoded));
    // There is no upper limit: fields past the known ones are counted and hashed but not read.
    if (fields.size() < kFirstForkFields)
        throw EthereumFormatError("A block header has " + std::to_string(fields.size()) +
                                  " fields, fewer than the 15 of every fork.");
    DecodedHeader header;
    header.fields = fields.size();
    const RlpItem& root = fields[4];
    if (root.isList || root.payload.size() != 32)
        throw EthereumFormatError("The header's transactionsRoot is not 32 bytes.");
    std::copy(root.payload.begin(), root.payload.end(), header.transactionsRoot.begin());
    // The payload is a view into `encoded`, so the pointer difference is the offset. With a 3-byte
    // list header and fields of the usual sizes it is 3 + 33 + 33 + 21 + 33 + 1 = 124, the last 1
    // being the root's own string header.
    header.transactionsRootOffset = static_cast<size_t>(root.payload.data() - encoded.data());
    header.number = rlpUint(fields[8], "The header's block number");
    header.timestamp = rlpUint(fields[11], "The header's timestamp");
    header.hash = keccak256(encoded);
    return header;
}

}  // namespace ethereum
