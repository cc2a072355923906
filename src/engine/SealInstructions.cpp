#include "engine/SealInstructions.h"

#include <utility>

#include "core/JsonMembers.h"
#include "engine/PathQuoting.h"

using nlohmann::json;

namespace {

// A hash value as it appears in the instructions: its JSON text.
std::string valueText(const JsonMembers& members, const json& object, const char* name, const char* owner) {
    return members.require(object, name, JsonKind::StringOrNumber, owner)
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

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
        uint64_t m = 1;
        std::string sourceName;
        for (const json& operation : reader.require(proof, "operations", JsonKind::Array, "a proof")) {
            const std::string opcode = reader.string(operation, "opcode", "an operation");
            if (opcode == "BLOCKCHAIN") {
                std::string general =
                    reader.string(operation, "blockchainGeneralName", "a BLOCKCHAIN operation");
                std::string instance = reader.string(operation, "instanceName", "a BLOCKCHAIN operation");
                std::string id = reader.string(operation, "blockChainId", "a BLOCKCHAIN operation");
                times.push_back(
                    reader.unsignedInteger(operation, "insertedIntoBlockchainAt", "a BLOCKCHAIN operation"));
                sourceName = general + "." + instance;
                if (auto link = explorers_.transactionLink(sourceName, urlEncode_(id))) links.insert(*link);
            } else if (opcode == "DOC_SHA256") {
                text +=
                    "sha256(your file)=" + valueText(reader, operation, "docHash", "a DOC_SHA256 operation") +
                    ". Set this value to x" + std::to_string(m) + ".\n";
            } else if (opcode == "PREPEND_THEN_SHA256") {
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
                text +=
                    "Then check that this value, " + x +
                    ", appears in the blockchain, prefixed by Quorvantis's tag 0x565301, which stands for "
                    "'VS1=Vellumstamp version 1'.\n";
            }
            // Other opcodes carry nothing a person has to recompute.
        }
        if (!sourceName.empty()) instructions += "For source of truth " + sourceName + ":\n";
        instructions += text + "\n";
    }

    instructions_ += instructions;
    explorerLinks_.merge(links);
    anchorTimes_.splice(anchorTimes_.end(), times);
}
