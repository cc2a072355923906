#include "engine/SealInstructions.h"

#include <utility>

#include "core/ProcessingException.h"
#include "engine/PathQuoting.h"

using nlohmann::json;

namespace {

// Required lookups with messages naming the seal file and the member, so that
// a hand-edited or truncated seal ends verification with a clear error.
class SealReader {
public:
    explicit SealReader(const std::filesystem::path& sealFile) : sealFile_(sealFile) {}

    const json& member(const json& object, const std::string& name, const std::string& owner) const {
        if (!object.is_object()) fail(owner + " is not a JSON object");
        auto found = object.find(name);
        if (found == object.end()) fail("member \"" + name + "\" of " + owner + " is missing");
        return *found;
    }

    const json& array(const json& object, const std::string& name, const std::string& owner) const {
        const json& value = member(object, name, owner);
        if (!value.is_array()) fail("member \"" + name + "\" is not an array");
        return value;
    }

    std::string string(const json& object, const std::string& name, const std::string& owner) const {
        const json& value = member(object, name, owner);
        if (!value.is_string()) fail("member \"" + name + "\" is not a string");
        return value.get<std::string>();
    }

    uint64_t unsignedNumber(const json& object, const std::string& name, const std::string& owner) const {
        const json& value = member(object, name, owner);
        if (!value.is_number_unsigned()) fail("member \"" + name + "\" is not an unsigned integer");
        return value.get<uint64_t>();
    }

    // A hash value as it appears in the instructions: its JSON text.
    std::string valueText(const json& object, const std::string& name, const std::string& owner) const {
        const json& value = member(object, name, owner);
        if (!value.is_string() && !value.is_number())
            fail("member \"" + name + "\" is neither a string nor a number");
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }

private:
    [[noreturn]] void fail(const std::string& problem) const {
        throw ProcessingException("The seal in " + quotedPath(sealFile_) + " is malformed: " + problem + ".");
    }

    const std::filesystem::path& sealFile_;
};

}  // namespace

SealInstructions::SealInstructions(const ExplorerLinks& explorers, UrlEncoder urlEncode)
    : explorers_(explorers), urlEncode_(std::move(urlEncode)) {}

void SealInstructions::add(const json& seal, const std::filesystem::path& sealFile) {
    SealReader reader(sealFile);
    std::string instructions;
    std::set<std::string> links;
    std::list<uint64_t> times;

    for (const json& proof : reader.array(seal, "proofs", "the seal")) {
        std::string text;
        uint64_t m = 1;
        std::string sourceName;
        for (const json& operation : reader.array(proof, "operations", "a proof")) {
            const std::string opcode = reader.string(operation, "opcode", "an operation");
            if (opcode == "BLOCKCHAIN") {
                std::string general =
                    reader.string(operation, "blockchainGeneralName", "a BLOCKCHAIN operation");
                std::string instance = reader.string(operation, "instanceName", "a BLOCKCHAIN operation");
                std::string id = reader.string(operation, "blockChainId", "a BLOCKCHAIN operation");
                times.push_back(
                    reader.unsignedNumber(operation, "insertedIntoBlockchainAt", "a BLOCKCHAIN operation"));
                sourceName = general + "." + instance;
                if (auto link = explorers_.transactionLink(sourceName, urlEncode_(id))) links.insert(*link);
            } else if (opcode == "DOC_SHA256") {
                text +=
                    "sha256(your file)=" + reader.valueText(operation, "docHash", "a DOC_SHA256 operation") +
                    ". Set this value to x" + std::to_string(m) + ".\n";
            } else if (opcode == "PREPEND_THEN_SHA256") {
                text += "x" + std::to_string(m + 1) + ":=sha256(concat(" +
                        reader.valueText(operation, "hash", "a PREPEND_THEN_SHA256 operation") + ",x" +
                        std::to_string(m) + "))\n";
                ++m;
            } else if (opcode == "APPEND_THEN_SHA256") {
                text += "x" + std::to_string(m + 1) + ":=sha256(concat(x" + std::to_string(m) + "," +
                        reader.valueText(operation, "hash", "an APPEND_THEN_SHA256 operation") + "))\n";
                ++m;
            } else if (opcode == "ANCHOR_SHA256") {
                std::string x = "x" + std::to_string(m);
                text += "You should now have arrived at a value of " + x + " of " +
                        reader.valueText(operation, "hash", "an ANCHOR_SHA256 operation") +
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
