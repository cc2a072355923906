#include "sealcheck/TreeReport.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "engine/DirectoryWalker.h"
#include "engine/FileFilter.h"
#include "sealcheck/SealReading.h"

namespace fs = std::filesystem;

namespace sealcheck {

namespace {

// Modification time of the listed entry `index` (links followed); nullopt
// when it does not resolve. Other failures raise filesystem_error.
std::optional<timespec> listedTime(const WalkEntry& entry, size_t index) {
    const EntryTime& listed = entry.times[index];
    int error = listed.error;
    timespec time = listed.time;
    if (!listed.queried) {
        struct stat info;
        if (::fstatat(entry.directoryFd, entry.listing[index].name.data(), &info, 0) == 0) {
            error = 0;
            time = info.st_mtim;
        } else {
            error = errno;
        }
    }
    if (error == 0) return time;
    if (error == ENOENT) return std::nullopt;
    throw fs::filesystem_error("Cannot query the status of the file",
                               fs::path(entry.path).replace_filename(entry.listing[index].name),
                               std::error_code(error, std::generic_category()));
}

std::optional<timespec> siblingTime(const WalkEntry& entry, const std::string& name) {
    const size_t index = entry.siblingIndex(name);
    if (index == std::string_view::npos) return std::nullopt;
    return listedTime(entry, index);
}

// The state of a file whose seal is at least as new as the file.
TreeEntry withFreshSeal(const std::string& file, const std::string& sealFile, ContentCheck content) {
    TreeEntry result{file, TreeState::Sealed, {}};
    try {
        const ReadSeal seal = readSealFile(sealFile);
        if (!seal.complete) {
            result.state = TreeState::Pending;
            return result;
        }
        if (content == ContentCheck::Hash) {
            const std::string hash = Util::toHex(CryptUtil::hashFile(file));
            const std::string sealed = sealformat::toHex(seal.proofs.front().docHash);
            if (hash != sealed) {
                result.state = TreeState::Changed;
                result.reason = "its SHA-256 is " + hash + ", the seal is for " + sealed;
            }
        }
    } catch (const ProcessingException& problem) {
        result.state = TreeState::Malformed;
        result.reason = problem.what();
    }
    return result;
}

}  // namespace

TreeTotals reportTree(const fs::path& root, ContentCheck content, const std::function<void(const TreeEntry&)>& report) {
    TreeTotals totals;
    auto timeWanted = [](std::string_view name) {
        return nameToBeHandled(name) || name.ends_with(".seal") || name.ends_with(".sealstate");
    };
    std::string companion;
    walkTree(root, [&](const WalkEntry& entry) {
        if (!entry.regularFile || !nameToBeHandled(entry.name)) return true;
        const std::optional<timespec> fileTime = listedTime(entry, entry.index);
        if (!fileTime) return true;  // gone since the listing
        const std::optional<timespec> sealTime = siblingTime(entry, companion.assign(entry.name).append(".seal"));
        const std::optional<timespec> stateTime =
            siblingTime(entry, companion.assign(".").append(entry.name).append(".sealstate"));
        const bool sealFresh = sealTime && !CompanionFiles::isEarlier(*sealTime, *fileTime);
        const bool stateFresh = stateTime && !CompanionFiles::isEarlier(*stateTime, *fileTime);

        TreeEntry result{entry.path, TreeState::Unsealed, {}};
        if (sealFresh) {
            result = withFreshSeal(entry.path, entry.path + ".seal", content);
        } else if (stateFresh) {
            result.state = TreeState::Pending;
        } else if (sealTime) {
            result.state = TreeState::Changed;
            result.reason = "modified after it was sealed";
        } else if (stateTime) {
            result.state = TreeState::Changed;
            result.reason = "modified after it was registered for sealing";
        }
        totals.count(result.state);
        report(result);
        return true;
    }, timeWanted);
    return totals;
}

}  // namespace sealcheck
