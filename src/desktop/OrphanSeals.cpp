#include "desktop/OrphanSeals.h"

#include <algorithm>
#include <string_view>

#include "engine/CompanionFiles.h"
#include "engine/DirectoryWalker.h"

std::vector<std::filesystem::path> findOrphanSeals(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> orphans;
    walkTree(
        directory,
        [&](const WalkEntry& entry) {
            if (CompanionFiles::isOrphanedSeal(entry)) orphans.emplace_back(entry.path);
            return true;
        },
        [](std::string_view) { return false; }, [](const std::string&, const std::string&) {});
    std::sort(orphans.begin(), orphans.end());
    return orphans;
}
