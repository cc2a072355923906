#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "ethereum/Rlp.h"

/// Reading the members of a node's JSON-RPC objects (blocks, transactions)
/// into their RLP encodings. Every reader throws EthereumFormatError naming
/// the member when it is missing or not of its form.
namespace ethereum::rpcfields {

/// "0x..." with an even number of hex digits as bytes.
Bytes dataOf(const nlohmann::json& object, const char* name, const std::string& what);
/// dataOf, required to be exactly `size` bytes long.
Bytes fixedOf(const nlohmann::json& object, const char* name, size_t size, const std::string& what);
/// A quantity ("0x0", "0x1f", of any length) as big-endian bytes without
/// leading zeros, the form RLP encodes numbers in.
Bytes quantityOf(const nlohmann::json& object, const char* name, const std::string& what);

/// Appends the member encoded as an RLP string: data, fixed-size data, a quantity.
void appendData(Bytes& out, const nlohmann::json& object, const char* name, const std::string& what);
void appendFixed(Bytes& out, const nlohmann::json& object, const char* name, size_t size,
                 const std::string& what);
void appendQuantity(Bytes& out, const nlohmann::json& object, const char* name, const std::string& what);

/// Whether the member is present and not null.
bool has(const nlohmann::json& object, const char* name);

}  // namespace ethereum::rpcfields
