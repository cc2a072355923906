/*
 * Walks a directory tree and collects the seal files whose sealed file is missing, judging by
 * names and the listing alone.
 */
#include "desktop/OrphanSeals.h"

#include <algorithm>
#include <string_view>

#include "core/AtomicFile.h"
#include "engine/DirectoryWalker.h"
#include "engine/FileFilter.h"

namespace {

constexpr std::string_view kSealEnding = ".seal";

// "F.previous.<n>.seal": an outdated seal kept on purpose.
bool isPreviousSeal(std::string_view base) {
    // The last mark decides, and 10 is the length of ".previous.". "a.txt.previous.2" leaves "2"
    // and matches; "a.txt.previous.old" leaves "old" and is treated like any other name.
    const size_t mark = base.rfind(".previous.");
    if (mark == std::string_view::npos) return false;
    const std::string_view number = base.substr(mark + 10);
    return !number.empty() &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::filesystem::path> findOrphanSeals(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> orphans;
    walkTree(
        directory,
        [&](const WalkEntry& entry) {
            const std::string_view name = entry.name;
            if (!entry.regularFile || !name.ends_with(kSealEnding)) return true;
            const std::string_view base = name.substr(0, name.size() - kSealEnding.size());
            // The base is empty for a file named just ".seal", which belongs to no file.
            if (base.empty() || !nameToBeHandled(base) || isPreviousSeal(base) ||
                parseAtomicTemporaryName(name)) {
                return true;
            }
            if (!entry.hasSibling(base)) orphans.emplace_back(entry.path);
            return true;
        },
        [](std::string_view) { return false; }, [](const std::string&, const std::string&) {});
    // Makes the result independent of the order in which the walk meets the folders.
    std::sort(orphans.begin(), orphans.end());
    return orphans;
}
