#include "engine/SealFiles.h"

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "core/AtomicFile.h"

using nlohmann::json;

namespace SealFiles {

void throwMalformedSeal(const std::string& origin, const std::string& problem) {
    throw ProcessingException("The seal in " + origin + " is malformed: " + problem + ".");
}

bool isComplete(const json& seal, const std::string& origin) {
    if (!seal.is_object()) throwMalformedSeal(origin, "it is not a JSON object");
    auto type = seal.find("type");
    if (type == seal.end()) throwMalformedSeal(origin, "member \"type\" is missing");
    if (!type->is_string()) throwMalformedSeal(origin, "member \"type\" is not a string");
    const std::string& typeName = type->get_ref<const std::string&>();
    if (typeName == "individual") {
        auto complete = seal.find("isComplete");
        if (complete == seal.end()) return false;
        if (!complete->is_boolean()) throwMalformedSeal(origin, "member \"isComplete\" is not a boolean");
        return complete->get<bool>();
    }
    if (typeName == "bulk") {
        auto anchor = seal.find("anchorSeal");
        if (anchor == seal.end()) return false;
        return isComplete(*anchor, origin);
    }
    throw ProcessingException("Unknown seal type.");
}

std::string toText(const json& value) { return value.dump(); }

void writeStateFile(const FileToSeal& file) { writeStateFile(file, file.stateFile); }

void writeStateFile(const FileToSeal& file, const std::filesystem::path& stateFile) {
    writeFileAtomically(stateFile, toText(file.toJson()), Durability::Unsynced);
}

void loadStateFile(FileToSeal& file) {
    const std::string text = Util::readFileAsText(file.stateFile);
    json state = json::parse(text, nullptr, false);
    if (state.is_discarded()) {
        throw ProcessingException("The state file " + file.stateFile.string() + " is not valid JSON.");
    }
    file.loadState(state, file.stateFile);
}

}  // namespace SealFiles
