#include "sealcheck/TreeReport.h"

#include <sys/stat.h>

#include <dirent.h>

#include <cerrno>
#include <future>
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

// The state of a file whose seal (`sealName` in the open directory) is at
// least as new as the file.
TreeEntry withFreshSeal(const std::string& file, int directoryFd, const std::string& sealName, ContentCheck content) {
    TreeEntry result{file, TreeState::Sealed, {}};
    try {
        // Opened relative to the directory: no lookup of the whole path per seal.
        thread_local std::string text;
        readSealText(directoryFd, sealName, file + ".seal", text);
        const ReadSeal seal = parseSealText(text, file + ".seal");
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

// The state of the listed file `index` of the directory `entry` belongs to.
TreeEntry classify(const WalkEntry& entry, size_t index, ContentCheck content, const std::string& directory) {
    const std::string_view name = entry.listing[index].name;
    std::string path = directory;
    path.append(name);
    TreeEntry result{path, TreeState::Unsealed, {}};
    const std::optional<timespec> fileTime = listedTime(entry, index);
    if (!fileTime) return result;
    std::string companion(name);
    const std::optional<timespec> sealTime = siblingTime(entry, companion.append(".seal"));
    companion.assign(".").append(name).append(".sealstate");
    const std::optional<timespec> stateTime = siblingTime(entry, companion);
    const bool sealFresh = sealTime && !CompanionFiles::isEarlier(*sealTime, *fileTime);
    const bool stateFresh = stateTime && !CompanionFiles::isEarlier(*stateTime, *fileTime);
    if (sealFresh) {
        result = withFreshSeal(path, entry.directoryFd, std::string(name).append(".seal"), content);
    } else if (stateFresh) {
        result.state = TreeState::Pending;
    } else if (sealTime) {
        result.state = TreeState::Changed;
        result.reason = "modified after it was sealed";
    } else if (stateTime) {
        result.state = TreeState::Changed;
        result.reason = "modified after it was registered for sealing";
    }
    return result;
}

// The states of every file to be sealed in the directory of `entry` (its
// first entry), indexed like its listing. Reading and parsing seals (and
// hashing) is most of the work: large directories are split between this
// thread and a second one.
std::vector<std::optional<TreeEntry>> classifyDirectory(const WalkEntry& entry, ContentCheck content) {
    const std::string directory = entry.path.substr(0, entry.path.size() - entry.name.size());
    std::vector<size_t> files;
    for (size_t i = 0; i < entry.listing.size(); ++i)
        if (entry.listing[i].type == DT_REG && nameToBeHandled(entry.listing[i].name)) files.push_back(i);
    std::vector<std::optional<TreeEntry>> states(entry.listing.size());
    auto classifyRange = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) states[files[k]] = classify(entry, files[k], content, directory);
    };
    constexpr size_t kSplitFrom = 32;  // below this a second thread costs more than it saves
    if (files.size() < kSplitFrom) {
        classifyRange(0, files.size());
        return states;
    }
    const size_t half = files.size() / 2;
    std::future<void> second = std::async(std::launch::async, classifyRange, half, files.size());
    try {
        classifyRange(0, half);
    } catch (...) {
        second.wait();
        throw;
    }
    second.get();
    return states;
}

}  // namespace

TreeTotals reportTree(const fs::path& root, ContentCheck content, const std::function<void(const TreeEntry&)>& report) {
    TreeTotals totals;
    auto timeWanted = [](std::string_view name) {
        return nameToBeHandled(name) || name.ends_with(".seal") || name.ends_with(".sealstate");
    };
    // The states of the directories being walked, innermost last; a directory
    // is known by its listing, which lives as long as its walk.
    std::vector<std::pair<const void*, std::vector<std::optional<TreeEntry>>>> open;
    walkTree(root, [&](const WalkEntry& entry) {
        if (entry.index == 0) open.emplace_back(&entry.listing, classifyDirectory(entry, content));
        while (open.back().first != &entry.listing) open.pop_back();
        if (const std::optional<TreeEntry>& state = open.back().second[entry.index]) {
            totals.count(state->state);
            report(*state);
        }
        return true;
    }, timeWanted);
    return totals;
}

}  // namespace sealcheck
