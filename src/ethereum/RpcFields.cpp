/*
 * Converts the hex text of JSON members to bytes and appends those as RLP strings. All readers go
 * through textOf for the shared checks, then differ in the digits: data keeps each one and needs
 * whole bytes, while a quantity loses its leading zeros and is padded to whole bytes.
 */
#include "ethereum/RpcFields.h"

#include "core/Util.h"

namespace ethereum::rpcfields {

namespace {

// The result refers to the string inside `object`, so it is valid only as long as that object is.
// A null or a number fails just as an absent member does.
const std::string& textOf(const nlohmann::json& object, const char* name, const std::string& what) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        throw EthereumFormatError(what + " has no \"" + name + "\" text.");
    const std::string& text = it->get_ref<const std::string&>();
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        throw EthereumFormatError(what + ": \"" + name + "\" does not start with 0x.");
    for (size_t i = 2; i < text.size(); ++i)
        if (Util::hexDigitValue(text[i]) < 0)
            throw EthereumFormatError(what + ": \"" + name + "\" is not hex.");
    return text;
}

}  // namespace

bool has(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && !it->is_null();
}

Bytes dataOf(const nlohmann::json& object, const char* name, const std::string& what) {
    const std::string& text = textOf(object, name, what);
    if (text.size() % 2 != 0)
        throw EthereumFormatError(what + ": \"" + name + "\" has an odd number of digits.");
    return Util::fromHex(text.substr(2));
}

// The size counts decoded bytes, not digits: 20 bytes need 40 digits after the 0x.
Bytes fixedOf(const nlohmann::json& object, const char* name, size_t size, const std::string& what) {
    Bytes bytes = dataOf(object, name, what);
    if (bytes.size() != size)
        throw EthereumFormatError(what + ": \"" + name + "\" is not " + std::to_string(size) +
                                  " bytes long.");
    return bytes;
}

Bytes quantityOf(const nlohmann::json& object, const char* name, const std::string& what) {
    const std::string& text = textOf(object, name, what);
    size_t first = 2;
    while (first < text.size() && text[first] == '0') ++first;
    std::string digits = text.substr(first);
    // "0x400" leaves the digits 400, which become 0400 and so the bytes 04 00. "0x0" leaves no
    // digits and needs no padding.
    if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
    return Util::fromHex(digits);
}

// The member is converted before anything is appended, so `out` is unchanged when the conversion
// throws. The same holds for the two functions below.
void appendData(Bytes& out, const nlohmann::json& object, const char* name, const std::string& what) {
    rlpAppendString(out, dataOf(object, name, what));
}

void appendFixed(Bytes& out, const nlohmann::json& object, const char* name, size_t size,
                 const std::string& what) {
    rlpAppendString(out, fixedOf(object, name, size, what));
}

void appendQuantity(Bytes& out, const nlohmann::json& object, const char* name, const std::string& what) {
    rlpAppendString(out, quantityOf(object, name, what));
}

}  // namespace ethereum::rpcfields
