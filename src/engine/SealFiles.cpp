#include "engine/SealFiles.h"

#include "core/JsonMembers.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "core/AtomicFile.h"

using nlohmann::json;

namespace SealFiles {

bool isComplete(const json& seal, const std::string& origin) {
    const JsonMembers members("The seal in " + origin);
    const std::string& typeName = members.require(seal, "type", JsonKind::String).get_ref<const std::string&>();
    if (typeName == "individual") {
        const json* complete = members.optional(seal, "isComplete", JsonKind::Boolean);
        return complete != nullptr && complete->get<bool>();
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
