/*
 * Converts a file's sealing state to and from the JSON object of its state file. Writing leaves
 * out absent optional members, and loading turns a missing one back into an empty field. The paths
 * are not part of the object and stay as constructed.
 */
#include "engine/FileToSeal.h"

#include "core/JsonMembers.h"
#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "core/Util.h"

using nlohmann::json;

namespace {

constexpr size_t kHashSize = 32;

std::optional<std::string> optionalString(const JsonMembers& members, const json& state, const char* name) {
    const json* found = members.optional(state, name, JsonKind::String);
    if (found == nullptr) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

FileToSeal::FileToSeal(const std::filesystem::path& file, const std::filesystem::path& stateFile_,
                       const std::filesystem::path& sealFile_)
    : path(file), stateFile(stateFile_), sealFile(sealFile_) {}

json FileToSeal::toJson() const {
    json state = json::object();
    state["version"] = 1;
    state["hash"] = Util::toHex(hash);
    if (retrievalId) state["retrievalId"] = *retrievalId;
    if (bulkSealId) state["bulkSealId"] = *bulkSealId;
    if (seal) state["seal"] = *seal;
    return state;
}

void FileToSeal::loadState(const json& state, const std::filesystem::path& source) {
    const JsonMembers members("The state file " + printableName(source.native()));
    // Compared as a double, so 1 and 1.0 are both accepted.
    if (members.require(state, "version", JsonKind::Number).get<double>() != 1.0) {
        throw ProcessingException("Unsupported seal file version.");
    }

    const std::string& hashText =
        members.require(state, "hash", JsonKind::String).get_ref<const std::string&>();
    std::vector<uint8_t> decoded;
    try {
        decoded = Util::fromHex(hashText);
    } catch (const ProcessingException&) {
        members.malformed("member \"hash\" is not hexadecimal");
    }
    // Every state file this system writes holds a full SHA-256; anything else
    // would be registered or looked up as a wrong hash.
    if (decoded.size() != kHashSize) members.malformed("member \"hash\" is not a SHA-256 value");

    std::optional<std::string> retrieval = optionalString(members, state, "retrievalId");
    std::optional<std::string> bulk = optionalString(members, state, "bulkSealId");
    std::optional<json> loadedSeal;
    // Taken over with whatever JSON type it has; its content is not checked here.
    if (auto found = state.find("seal"); found != state.end()) loadedSeal = *found;

    // The fields are assigned only after the checks, so a state file that is refused leaves this
    // object as it was. Optional members missing from the file clear earlier values.
    hash = std::move(decoded);
    retrievalId = std::move(retrieval);
    bulkSealId = std::move(bulk);
    seal = std::move(loadedSeal);
}
