/*
 * Walks a folder tree and sorts entries by name into leftover temporaries, state files and seals,
 * reading each seal as JSON to see whether it is complete.
 */
#include "support/VaultAudit.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/AtomicFile.h"

namespace testsupport {

VaultAudit auditVault(const std::filesystem::path& folder) {
    VaultAudit audit;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string path = entry.path().string();
        if (parseAtomicTemporaryName(name)) {
            audit.leftovers.push_back(path);
        } else if (name.ends_with(".sealstate")) {
            audit.stateFiles.push_back(path);
        } else if (name.ends_with(".seal")) {
            ++audit.seals;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            // With exceptions off, broken or half-written JSON gives a discarded value, which is
            // not an object, so the seal is listed as incomplete, as is one without the flag.
            const nlohmann::json seal = nlohmann::json::parse(text.str(), nullptr, false);
            if (!seal.is_object() || seal.value("isComplete", false) != true)
                audit.incompleteSeals.push_back(path);
        }
    }
    return audit;
}

}  // namespace testsupport
