/*
 * Builds seals as JSON from the inside out: operations go into a proof, and proofs into a seal.
 * The functions do not check their input, so tests can also assemble broken seals from the same
 * pieces. The last one writes a file together with a seal of its hash, ready for a scanner to
 * find.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TestSupport.h"

/// Small hand-made seals for the verification tests.
namespace fixtures {

using nlohmann::json;

// The fields are taken by value and extended, so the caller's object is untouched. An "opcode"
// already among them is overwritten.
inline json operation(const std::string& opcode, json fields = json::object()) {
    fields["opcode"] = opcode;
    return fields;
}

inline json blockchain(const std::string& general, const std::string& instance, const std::string& id,
                       uint64_t insertedAt) {
    return operation("BLOCKCHAIN", {{"blockchainGeneralName", general},
                                    {"instanceName", instance},
                                    {"blockChainId", id},
                                    {"insertedIntoBlockchainAt", insertedAt}});
}

inline json proof(const std::vector<json>& operations) { return {{"operations", operations}}; }

inline json seal(const std::vector<json>& proofs) {
    return {{"type", "individual"}, {"isComplete", true}, {"proofs", proofs}};
}

/// A complete seal of `docHash` with one proof anchored once.
inline json anchoredSeal(const std::string& docHash, const std::string& general = "Bitcoin",
                         const std::string& instance = "main", const std::string& txId = "tx1",
                         uint64_t insertedAt = 1620051725123) {
    // The anchored value is "aa" for any docHash, not the digest that the steps before it would
    // give.
    return seal({proof(
        {operation("DOC_SHA256", {{"docHash", docHash}}), operation("APPEND_THEN_SHA256", {{"hash", "11"}}),
         operation("ANCHOR_SHA256", {{"hash", "aa"}}), blockchain(general, instance, txId, insertedAt)})});
}

/// Writes `content` to `file` and its anchored seal to file + ".seal".
inline void writeSealedFile(const std::filesystem::path& file, const std::string& content,
                            const std::string& txId = "tx1", uint64_t insertedAt = 1620051725123) {
    // The hash is taken from the same content, so file and seal match until one of them is
    // changed.
    testsupport::writeFile(file, content);
    testsupport::writeFile(
        file.string() + ".seal",
        anchoredSeal(testsupport::sha256HexOf(content), "Bitcoin", "main", txId, insertedAt).dump());
}

}  // namespace fixtures
