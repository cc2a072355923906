#pragma once

#include <filesystem>
#include <vector>

/// The seals below `directory` whose files are gone: "F.seal" with no "F"
/// beside it (F a name that is sealed at all). Kept seals of earlier
/// versions (F.previous.<n>.seal) and temporary names are not counted. A
/// listing of the tree only: no file is opened or queried. Folders that
/// cannot be read are left out; the root's failure throws the walker's
/// ProcessingException. Sorted.
std::vector<std::filesystem::path> findOrphanSeals(const std::filesystem::path& directory);
