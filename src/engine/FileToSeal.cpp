#include "engine/FileToSeal.h"

#include "core/ProcessingException.h"
#include "core/Util.h"

using nlohmann::json;

namespace {

constexpr size_t kHashSize = 32;

[[noreturn]] void throwMalformedState(const std::filesystem::path& source, const std::string& problem) {
    throw ProcessingException("The state file " + source.string() + " is malformed: " + problem + ".");
}

std::optional<std::string> optionalString(const json& state, const char* member,
                                          const std::filesystem::path& source) {
    auto found = state.find(member);
    if (found == state.end()) return std::nullopt;
    if (!found->is_string()) throwMalformedState(source, std::string("member \"") + member + "\" is not a string");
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
    if (!state.is_object()) throwMalformedState(source, "it is not a JSON object");
    auto version = state.find("version");
    if (version == state.end()) throwMalformedState(source, "member \"version\" is missing");
    if (!version->is_number()) throwMalformedState(source, "member \"version\" is not a number");
    if (version->get<double>() != 1.0) {
        throw ProcessingException("Unsupported seal file version.");
    }

    auto hashMember = state.find("hash");
    if (hashMember == state.end()) throwMalformedState(source, "member \"hash\" is missing");
    if (!hashMember->is_string()) throwMalformedState(source, "member \"hash\" is not a string");
    std::vector<uint8_t> decoded;
    try {
        decoded = Util::fromHex(hashMember->get_ref<const std::string&>());
    } catch (const ProcessingException&) {
        throwMalformedState(source, "member \"hash\" is not hexadecimal");
    }
    // Every state file this system writes holds a full SHA-256; anything else
    // would be registered or looked up as a wrong hash.
    if (decoded.size() != kHashSize) throwMalformedState(source, "member \"hash\" is not a SHA-256 value");

    std::optional<std::string> retrieval = optionalString(state, "retrievalId", source);
    std::optional<std::string> bulk = optionalString(state, "bulkSealId", source);
    std::optional<json> loadedSeal;
    if (auto found = state.find("seal"); found != state.end()) loadedSeal = *found;

    hash = std::move(decoded);
    retrievalId = std::move(retrieval);
    bulkSealId = std::move(bulk);
    seal = std::move(loadedSeal);
}
