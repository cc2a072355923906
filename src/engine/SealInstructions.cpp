/*
 * Walks the operations of each proof in a seal and writes them out as numbered hash steps that a
 * person can repeat, ending with a check against a blockchain or a time-stamp token. Along the way
 * it gathers explorer links and anchoring times. Everything is first built in local variables and
 * joined to the object's members only after the whole seal has been read, so results of several
 * seals accumulate and a malformed one leaves no trace.
 */
#include "engine/SealInstructions.h"

#include <optional>
#include <utility>

#include "core/JsonMembers.h"
#include "engine/PathQuoting.h"

using nlohmann::json;

namespace {

// The authority a proof's time-stamp token comes from, when it is anchored in
// one (its BLOCKCHAIN operation names the general name RFC3161).
std::optional<std::string> timeStampAuthority(const json& operations) {
    // The first BLOCKCHAIN operation decides. Malformed parts are passed over without an error
    // here, because add() checks the same members strictly and reports them by name.
    if (!operations.is_array()) return std::nullopt;
    for (const json& operation : operations) {
        if (!operation.is_object() || operation.value("opcode", json()) != "BLOCKCHAIN") continue;
        if (operation.value("blockchainGeneralName", json()) != "RFC3161") return std::nullopt;
        const json instance = operation.value("instanceName", json());
        return instance.is_string() ? instance.get<std::string>() : std::string();
    }
    return std::nullopt;
}

// The hash itself for a command line: a string as it is, anything else as JSON.
std::string rawText(const json& value) {
    // A string loses its JSON quotes here, since it becomes an argument of the openssl command.
    // Bytes that are not valid UTF-8 are replaced in the dump, which would otherwise throw.
    return value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A hash value as it appears in the instructions: its JSON text.
std::string valueText(const JsonMembers& members, const json& object, const char* name, const char* owner) {
    // Strings keep their quotes: a hash member holding ab appears as "ab" in the step.
    return members.require(object, name, JsonKind::StringOrNumber, owner)
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The explorer links are held by reference, so they must outlive this object; the encoder is
// owned.
SealInstructions::SealInstructions(const ExplorerLinks& explorers, UrlEncoder urlEncode)
    : explorers_(explorers), urlEncode_(std::move(urlEncode)) {}

void SealInstructions::add(const json& seal, const std::filesystem::path& sealFile) {
    // Messages name the seal file and the member, so that a hand-edited or
    // truncated seal ends verification with a clear error.
    const JsonMembers reader("The seal in " + quotedPath(sealFile));
    std::string instructions;
    std::set<std::string> links;
    std::list<uint64_t> times;

    for (const json& proof : reader.require(seal, "proofs", JsonKind::Array, "the seal")) {
        std::string text;
        // Index of the current intermediate value; it starts again at x1 for each proof.
        uint64_t m = 1;
        std::string sourceName;
        const json& operations = reader.require(proof, "operations", JsonKind::Array, "a proof");
        // Looked up before the loop, because the wording of the ANCHOR_SHA256 step depends on it
        // and the BLOCKCHAIN operation may come later in the list.
        const std::optional<std::string> authority = timeStampAuthority(operations);
        for (const json& operation : operations) {
            const std::string opcode = reader.string(operation, "opcode", "an operation");
            if (opcode == "BLOCKCHAIN") {
                std::string general =
                    reader.string(operation, "blockchainGeneralName", "a BLOCKCHAIN operation");
                std::string instance = reader.string(operation, "instanceName", "a BLOCKCHAIN operation");
                std::string id = reader.string(operation, "blockChainId", "a BLOCKCHAIN operation");
                times.push_back(
                    reader.unsignedInteger(operation, "insertedIntoBlockchainAt", "a BLOCKCHAIN operation"));
                sourceName = general + "." + instance;
                // Sources without a known explorer add no link, and the set keeps a transaction
                // shared by several proofs only once.
                if (auto link = explorers_.transactionLink(sourceName, urlEncode_(id))) links.insert(*link);
            } else if (opcode == "DOC_SHA256") {
                text +=
                    "sha256(your file)=" + valueText(reader, operation, "docHash", "a DOC_SHA256 operation") +
                    ". Set this value to x" + std::to_string(m) + ".\n";
            } else if (opcode == "PREPEND_THEN_SHA256") {
                // The new value takes the next number and the counter moves on only after the text
                // is built. DOC_SHA256, PREPEND with "ab" and APPEND with "cd" give x1, then
                // x2:=sha256(concat("ab",x1)), then x3:=sha256(concat(x2,"cd")), and ANCHOR_SHA256
                // then speaks of x3.
                text += "x" + std::to_string(m + 1) + ":=sha256(concat(" +
                        valueText(reader, operation, "hash", "a PREPEND_THEN_SHA256 operation") + ",x" +
                        std::to_string(m) + "))\n";
                ++m;
            } else if (opcode == "APPEND_THEN_SHA256") {
                text += "x" + std::to_string(m + 1) + ":=sha256(concat(x" + std::to_string(m) + "," +
                        valueText(reader, operation, "hash", "an APPEND_THEN_SHA256 operation") + "))\n";
                ++m;
            } else if (opcode == "ANCHOR_SHA256") {
                std::string x = "x" + std::to_string(m);
                text += "You should now have arrived at a value of " + x + " of " +
                        valueText(reader, operation, "hash", "an ANCHOR_SHA256 operation") +
                        ". Verify that this is the case.\n";
                // The plain lookup of "hash" in this branch requires the member to exist;
                // valueText has just made sure of that.
                if (authority) {
                    // A time-stamp token is checked with OpenSSL, not looked up in a chain.
                    text +=
                        "Then check that the time-stamp token of this proof was issued for this value, " + x +
                        ": decode the base64 text of \"timeStampToken\" in its last operation into the file "
                        "token.der and run: openssl ts -verify -digest " +
                        rawText(operation["hash"]) +
                        " -in token.der -token_in -CAfile CA.pem (CA.pem: the certificate of the authority " +
                        *authority +
                        "'s certification authority). OpenSSL must answer \"Verification: OK\"; "
                        "openssl ts -reply -in token.der -token_in -token_out -text shows the time it "
                        "attests.\n";
                } else {
                    text += "Then check that this value, " + x +
                            ", appears in the blockchain, prefixed by Quorvantis's tag 0x565301, which "
                            "stands for "
                            "'VS1=Vellumstamp version 1'.\n";
                }
            }
            // Other opcodes carry nothing a person has to recompute.
        }
        // The heading is put in front only now, since the source is known once the operations have
        // been read. It is left out for a proof without a BLOCKCHAIN operation; with several, the
        // last one names it.
        if (!sourceName.empty()) instructions += "For source of truth " + sourceName + ":\n";
        instructions += text + "\n";
    }

    // From here on no seal data is read, so a bad member can no longer leave a half-added seal.
    // The text goes first because appending may need memory, while merge and splice only move
    // existing nodes.
    instructions_ += instructions;
    explorerLinks_.merge(links);
    anchorTimes_.splice(anchorTimes_.end(), times);
}
