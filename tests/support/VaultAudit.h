#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// What a sealed folder holds after runs were killed and later runs
/// finished the job: what must not be there, and how many seals are.
struct VaultAudit {
    std::vector<std::string> leftovers;        // temporaries of an atomic writer
    std::vector<std::string> stateFiles;       // no file should still wait for its seal
    std::vector<std::string> incompleteSeals;  // not JSON, or "isComplete" not true
    std::size_t seals = 0;                     // seal files, previous seals included
};

/// Walks `folder` and sorts what it finds into a VaultAudit.
VaultAudit auditVault(const std::filesystem::path& folder);

}  // namespace testsupport
