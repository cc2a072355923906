/*
 * Encodes JSON transactions of five types and reads back the parts of an encoding that are needed.
 * Both directions rest on the same Layout tables: encodeTransaction walks a layout and picks an
 * encoder for each field, while decodeTransaction compares the field count with it and finds the
 * input and chain id by index. Lists inside a transaction have encoders of their own. A "raw"
 * member bypasses the tables on the way out but must still pass decodeTransaction.
 */
#include "ethereum/Transaction.h"

#include "ethereum/RpcFields.h"

namespace ethereum {

namespace {

using nlohmann::json;
using namespace rpcfields;

// A member of a typed transaction by its position in the list.
enum Field { Quantity, Address, OptionalAddress, Data, AccessList, BlobHashes, Authorizations, Parity };

// The order of `fields` is the order in the encoding, and the two indices point into it. Inserting
// a field before the input means raising inputIndex as well.
struct Layout {
    std::vector<std::pair<const char*, Field>> fields;
    size_t inputIndex;
    size_t chainIdIndex;  // npos for legacy
};

// The layouts are built together on the first call and live until the program ends, so callers may
// keep the reference.
const Layout& layoutOf(unsigned type) {
    static const Layout legacy{{{"nonce", Quantity},
                                {"gasPrice", Quantity},
                                {"gas", Quantity},
                                {"to", OptionalAddress},
                                {"value", Quantity},
                                {"input", Data},
                                {"v", Quantity},
                                {"r", Quantity},
                                {"s", Quantity}},
                               5,
                               std::string::npos};
    static const Layout accessList{{{"chainId", Quantity},
                                    {"nonce", Quantity},
                                    {"gasPrice", Quantity},
                                    {"gas", Quantity},
                                    {"to", OptionalAddress},
                                    {"value", Quantity},
                                    {"input", Data},
                                    {"accessList", AccessList},
                                    {"yParity", Parity},
                                    {"r", Quantity},
                                    {"s", Quantity}},
                                   6,
                                   0};
    static const Layout feeMarket{{{"chainId", Quantity},
                                   {"nonce", Quantity},
                                   {"maxPriorityFeePerGas", Quantity},
                                   {"maxFeePerGas", Quantity},
                                   {"gas", Quantity},
                                   {"to", OptionalAddress},
                                   {"value", Quantity},
                                   {"input", Data},
                                   {"accessList", AccessList},
                                   {"yParity", Parity},
                                   {"r", Quantity},
                                   {"s", Quantity}},
                                  7,
                                  0};
    // Here, as in setCode below, the recipient is an Address and not an OptionalAddress: a null
    // "to" is an error instead of a contract creation.
    static const Layout blob{{{"chainId", Quantity},
                              {"nonce", Quantity},
                              {"maxPriorityFeePerGas", Quantity},
                              {"maxFeePerGas", Quantity},
                              {"gas", Quantity},
                              {"to", Address},
                              {"value", Quantity},
                              {"input", Data},
                              {"accessList", AccessList},
                              {"maxFeePerBlobGas", Quantity},
                              {"blobVersionedHashes", BlobHashes},
                              {"yParity", Parity},
                              {"r", Quantity},
                              {"s", Quantity}},
                             7,
                             0};
    static const Layout setCode{{{"chainId", Quantity},
                                 {"nonce", Quantity},
                                 {"maxPriorityFeePerGas", Quantity},
                                 {"maxFeePerGas", Quantity},
                                 {"gas", Quantity},
                                 {"to", Address},
                                 {"value", Quantity},
                                 {"input", Data},
                                 {"accessList", AccessList},
                                 {"authorizationList", Authorizations},
                                 {"yParity", Parity},
                                 {"r", Quantity},
                                 {"s", Quantity}},
                                7,
                                0};
    switch (type) {
        case 0:
            return legacy;
        case 1:
            return accessList;
        case 2:
            return feeMarket;
        case 3:
            return blob;
        case 4:
            return setCode;
    }
    // Both callers refuse types above kHighestTransactionType beforehand, so raising that constant
    // without adding a layout and a case ends here.
    throw EthereumFormatError("Transaction type " + std::to_string(type) + " is not supported.");
}

Bytes listOf(const std::vector<Bytes>& items) { return rlpList(items); }

// An absent or null list is an error and not taken as empty; an empty array passes. The result
// refers into `object`, which must therefore outlive it.
const json& arrayMember(const json& object, const char* name, const std::string& what) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_array())
        throw EthereumFormatError(what + " has no \"" + name + "\" list.");
    return *it;
}

// Writes a list of [address, [key, ...]] pairs. An entry without keys has a payload of 21 + 1 = 22
// bytes, so it starts with d6 and ends with c0, the empty key list. An empty access list is the
// single byte c0.
void appendAccessList(Bytes& out, const json& transaction, const std::string& what) {
    std::vector<Bytes> entries;
    for (const json& entry : arrayMember(transaction, "accessList", what)) {
        if (!entry.is_object()) throw EthereumFormatError(what + ": an access list entry is not an object.");
        Bytes address;
        appendFixed(address, entry, "address", 20, what + ", access list");
        std::vector<Bytes> keys;
        for (const json& key : arrayMember(entry, "storageKeys", what + ", access list")) {
            Bytes encoded;
            // The keys are bare array elements, but appendFixed looks members up by name, so each
            // is wrapped in a small object.
            appendFixed(encoded, json{{"key", key}}, "key", 32, what + ", storage key");
            keys.push_back(std::move(encoded));
        }
        // rlpList only joins its items, so both parts must already be encoded: the address by
        // appendFixed, the keys by the inner listOf.
        entries.push_back(listOf({address, listOf(keys)}));
    }
    const Bytes list = listOf(entries);
    out.insert(out.end(), list.begin(), list.end());
}

// Each hash takes 33 bytes encoded. Two of them make a payload of 66 bytes, past the short form's
// 55, so the list starts with f8 42.
void appendBlobHashes(Bytes& out, const json& transaction, const std::string& what) {
    std::vector<Bytes> hashes;
    for (const json& hash : arrayMember(transaction, "blobVersionedHashes", what)) {
        Bytes encoded;
        appendFixed(encoded, json{{"hash", hash}}, "hash", 32, what + ", blob hash");
        hashes.push_back(std::move(encoded));
    }
    const Bytes list = listOf(hashes);
    out.insert(out.end(), list.begin(), list.end());
}

// yParity, or v where a node gives only that (0 or 1 for typed transactions).
void appendParity(Bytes& out, const json& object, const std::string& what) {
    // When both members are present yParity wins. When neither is, the error names "v".
    appendQuantity(out, object, has(object, "yParity") ? "yParity" : "v", what);
}

// Each authorization is a list of six fields in a fixed order: chain id, address, nonce, parity,
// r, s. The fields go into one buffer first because the entry's list header needs their total
// size.
void appendAuthorizations(Bytes& out, const json& transaction, const std::string& what) {
    std::vector<Bytes> entries;
    for (const json& entry : arrayMember(transaction, "authorizationList", what)) {
        if (!entry.is_object()) throw EthereumFormatError(what + ": an authorization is not an object.");
        const std::string where = what + ", authorization";
        Bytes fields;
        appendQuantity(fields, entry, "chainId", where);
        appendFixed(fields, entry, "address", 20, where);
        appendQuantity(fields, entry, "nonce", where);
        appendParity(fields, entry, where);
        appendQuantity(fields, entry, "r", where);
        appendQuantity(fields, entry, "s", where);
        Bytes encoded;
        rlpAppendListHeader(encoded, fields.size());
        encoded.insert(encoded.end(), fields.begin(), fields.end());
        entries.push_back(std::move(encoded));
    }
    const Bytes list = listOf(entries);
    out.insert(out.end(), list.begin(), list.end());
}

// A transaction without a type, or with a null one, counts as legacy. Since quantityOf drops
// leading zeros, "0x02" and "0x2" both give type 2, and zero arrives as no bytes.
unsigned typeOf(const json& transaction, const std::string& what) {
    if (!has(transaction, "type")) return 0;
    const Bytes type = quantityOf(transaction, "type", what);
    // More than one byte means a value of at least 0x100. By now quantityOf has proved that the
    // text starts with 0x, so cutting off two characters for the message cannot fail.
    if (type.size() > 1 || (!type.empty() && type[0] > kHighestTransactionType))
        throw EthereumFormatError("Transaction type 0x" + transaction["type"].get<std::string>().substr(2) +
                                  " is not supported.");
    return type.empty() ? 0 : type[0];
}

}  // namespace

Bytes encodeTransaction(const json& transaction) {
    if (!transaction.is_object()) throw EthereumFormatError("A transaction is not an object.");
    // The hash serves only to name the transaction in error messages; it is not compared with the
    // encoding.
    const std::string what = "Transaction " + (transaction.contains("hash") && transaction["hash"].is_string()
                                                   ? transaction["hash"].get<std::string>()
                                                   : std::string("without hash"));
    if (has(transaction, "raw")) {
        Bytes raw = dataOf(transaction, "raw", what);
        // Called only for its exceptions: the result is dropped, and the bytes are returned as the
        // node gave them. The transaction's other members are not looked at in this case.
        decodeTransaction(raw);
        return raw;
    }
    const unsigned type = typeOf(transaction, what);
    const Layout& layout = layoutOf(type);
    // Holds the encoded fields back to back, in the layout's order. The type byte and list header
    // are put in front at the end, once the size is known.
    Bytes fields;
    for (const auto& [name, field] : layout.fields) {
        // Some nodes call the input "data".
        const char* member = field == Data && !has(transaction, name) ? "data" : name;
        switch (field) {
            case Quantity:
                appendQuantity(fields, transaction, member, what);
                break;
            case Address:
                appendFixed(fields, transaction, member, 20, what);
                break;
            // An absent or null member becomes the empty string, the byte 0x80, so that the fields
            // after it keep their positions.
            case OptionalAddress:
                if (has(transaction, member))
                    appendFixed(fields, transaction, member, 20, what);
                else
                    rlpAppendString(fields, {});  // contract creation
                break;
            case Data:
                appendData(fields, transaction, member, what);
                break;
            case AccessList:
                appendAccessList(fields, transaction, what);
                break;
            case BlobHashes:
                appendBlobHashes(fields, transaction, what);
                break;
            case Authorizations:
                appendAuthorizations(fields, transaction, what);
                break;
            case Parity:
                appendParity(fields, transaction, what);
                break;
        }
    }
    Bytes encoded;
    // The type byte stands before the list and is not counted in its size. A legacy transaction
    // gets none, and that is how decodeTransaction tells the two forms apart.
    if (type != 0) encoded.push_back(static_cast<uint8_t>(type));
    rlpAppendListHeader(encoded, fields.size());
    encoded.insert(encoded.end(), fields.begin(), fields.end());
    return encoded;
}

// Only the field count, the input and the chain id are checked for meaning. The other fields need
// only be well-formed RLP items, and lists among them are not opened.
DecodedTransaction decodeTransaction(std::span<const uint8_t> encoded) {
    if (encoded.empty()) throw EthereumFormatError("The transaction is empty.");
    DecodedTransaction decoded;
    std::span<const uint8_t> list = encoded;
    // An RLP list starts at 0xc0 or above, so a lower first byte has to be a type: 0x02 is a fee
    // market transaction, 0xf8 the start of a legacy one. A type byte of 0 is refused, because
    // legacy transactions carry none.
    if (encoded[0] < 0xc0) {
        decoded.type = encoded[0];
        if (decoded.type == 0 || decoded.type > kHighestTransactionType)
            throw EthereumFormatError("Transaction type " + std::to_string(decoded.type) +
                                      " is not supported.");
        list = encoded.subspan(1);
    }
    const Layout& layout = layoutOf(decoded.type);
    // The list must fill the rest exactly. After a lone type byte the rest is empty, and rlpDecode
    // throws.
    const RlpItem item = rlpDecode(list);
    const std::vector<RlpItem> fields = rlpItems(item);
    // This check must come before the lookups below, since it is what keeps the layout's indices
    // and the fixed index of v within `fields`.
    if (fields.size() != layout.fields.size())
        throw EthereumFormatError("A type " + std::to_string(decoded.type) + " transaction has " +
                                  std::to_string(fields.size()) + " fields, not " +
                                  std::to_string(layout.fields.size()) + ".");
    const RlpItem& input = fields[layout.inputIndex];
    if (input.isList) throw EthereumFormatError("The transaction's input is a list.");
    // Counted from the start of the whole encoding, type byte included, and past the input's own
    // string header. An input of one byte below 0x80 has no such header, so the offset is that of
    // the byte itself.
    decoded.inputOffset = static_cast<size_t>(input.payload.data() - encoded.data());
    decoded.inputSize = input.payload.size();
    if (layout.chainIdIndex != std::string::npos) {
        decoded.chainId = rlpUint(fields[layout.chainIdIndex], "The transaction's chain id");
    } else {
        // EIP-155: v = chainId * 2 + 35 or 36; 27 and 28 name no chain.
        const RlpItem& v = fields[6];
        // A v that is a list or wider than 64 bits leaves the chain id unset instead of failing.
        // One of up to 8 bytes with leading zeros still throws, in rlpUint.
        if (!v.isList && v.payload.size() <= 8) {
            const uint64_t value = rlpUint(v, "The transaction's v");
            // The integer division maps both values of a chain to the same id: 37 and 38 give 1.
            if (value >= 35) decoded.chainId = (value - 35) / 2;
        }
    }
    // Covers the type byte as well as the list, so it has to be taken of `encoded` and not of
    // `list`.
    decoded.hash = keccak256(encoded);
    return decoded;
}

}  // namespace ethereum
