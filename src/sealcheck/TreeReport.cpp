#include "sealcheck/TreeReport.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "core/CryptUtil.h"
#include "core/FileDescriptor.h"
#include "core/ParallelLoop.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "engine/DirectoryWalker.h"
#include "engine/FileFilter.h"
#include "engine/SlotDirectories.h"
#include "sealcheck/SealReading.h"

namespace fs = std::filesystem;

namespace sealcheck {

namespace {

// The status of `name` beside the entry (links followed); nullopt when it
// does not resolve or was not listed. Other failures raise filesystem_error.
std::optional<EntryStatus> statusOf(const WalkEntry& entry, std::string_view name) {
    const EntryStatus status = entry.statusOf(name);
    if (status.error == 0) return status;
    if (status.error == ENOENT) return std::nullopt;
    throw fs::filesystem_error("Cannot query the status of the file",
                               fs::path(entry.path).replace_filename(name),
                               std::error_code(status.error, std::generic_category()));
}

std::optional<timespec> siblingTime(const WalkEntry& entry, const std::string& name) {
    const std::optional<EntryStatus> status = statusOf(entry, name);
    if (!status) return std::nullopt;
    return status->modified;
}

// A file to be sealed as the tree report found it.
struct ListedFile {
    const std::string& path;
    int directoryFd;
    const char* name;  // in the directory of directoryFd
    off_t size;        // -1 when not known
};

// The SHA-256 of the file's present content, in hex. Opened relative to its
// directory, with the size just queried: no walk of the whole path, no
// second status query.
std::string contentHash(const ListedFile& file) {
    const FileDescriptor fd(::openat(file.directoryFd, file.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) throw ProcessingException("hashFile: Cannot read file " + file.path + " .");
    return Util::toHex(CryptUtil::hashOpenFile(fd.get(), file.path, file.size));
}

// The state of a file whose seal is at least as new as the file.
TreeEntry withFreshSeal(const ListedFile& file, const std::string& sealName, ContentCheck content) {
    TreeEntry result{file.path, TreeState::Sealed, {}};
    try {
        thread_local std::string text;
        const std::string shownAs = file.path + ".seal";
        readSealText(file.directoryFd, sealName, shownAs, text);
        // The tree needs completeness and the document hash, not the anchored values.
        const ReadSeal seal = parseSealText(text, shownAs, SealEvaluation::Shape);
        if (!seal.complete) {
            result.state = TreeState::Pending;
            return result;
        }
        if (content == ContentCheck::Hash) {
            const std::string hash = contentHash(file);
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

// The state of the listed file `name` of the directory `entry` belongs to,
// whose files are opened through `directoryFd` (the walk's, or a thread's
// own descriptor of the same directory).
TreeEntry classify(const WalkEntry& entry, std::string_view name, ContentCheck content,
                   const std::string& directory, int directoryFd) {
    std::string path = directory;
    path.append(name);
    TreeEntry result{path, TreeState::Unsealed, {}};
    const std::optional<EntryStatus> fileStatus = statusOf(entry, name);
    if (!fileStatus) return result;
    const timespec& fileTime = fileStatus->modified;
    // Companion names are built in one buffer per thread, kept across files.
    thread_local std::string companion;
    companion.assign(name).append(".seal");
    const std::optional<timespec> sealTime = siblingTime(entry, companion);
    const std::string sealName = companion;
    companion.assign(".").append(name).append(".sealstate");
    const std::optional<timespec> stateTime = siblingTime(entry, companion);
    const bool sealFresh = sealTime && !CompanionFiles::isEarlier(*sealTime, fileTime);
    const bool stateFresh = stateTime && !CompanionFiles::isEarlier(*stateTime, fileTime);
    if (sealFresh) {
        result = withFreshSeal({path, directoryFd, name.data(), fileStatus->size}, sealName, content);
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

// The states of the files to be sealed of one directory, in the order of
// their visits, and the next one to report.
struct DirectoryStates {
    std::vector<TreeEntry> states;
    size_t next = 0;
};

// The states of every file to be sealed in the directory of `entry` (its
// first entry). Status queries, reading and parsing seals (and hashing) are
// all the work, spread over the parallel loop's threads. A file takes some
// ten microseconds; a helper is woken for sixteen or more, since its
// hand-over (a wake-up, a descriptor of its own) costs about as much as one.
DirectoryStates classifyDirectory(const WalkEntry& entry, ContentCheck content) {
    constexpr size_t kFilesPerHelper = 16;
    const std::string directory = entry.path.substr(0, entry.path.size() - entry.name.size());
    std::vector<std::string_view> files = entry.regularFiles();
    std::erase_if(files, [](std::string_view name) { return !nameToBeHandled(name); });
    DirectoryStates result;
    result.states.resize(files.size());
    const LoopSpread spread{0, kFilesPerHelper};
    SlotDirectories directories(entry.directoryFd, loopSlots(spread));
    parallelFor(
        files.size(),
        [&](size_t k, size_t slot) {
            result.states[k] = classify(entry, files[k], content, directory, directories.at(slot));
        },
        spread);
    return result;
}

}  // namespace

TreeTotals reportTree(const fs::path& root, ContentCheck content,
                      const std::function<void(const TreeEntry&)>& report) {
    TreeTotals totals;
    // The states of the directories being walked, by depth, innermost last.
    // The walk queries the statuses of the files and their companions when
    // it reads a directory.
    std::vector<DirectoryStates> open;
    walkTree(
        root,
        [&](const WalkEntry& entry) {
            if (entry.index == 0) {
                open.resize(entry.depth);
                open.push_back(classifyDirectory(entry, content));
            }
            open.resize(entry.depth + 1);  // back from its subdirectories
            if (!entry.regularFile || !nameToBeHandled(entry.name)) return true;
            DirectoryStates& here = open.back();
            const TreeEntry& state = here.states.at(here.next++);
            totals.count(state.state);
            report(state);
            return true;
        },
        [](std::string_view name) {
            return nameToBeHandled(name) || name.ends_with(".seal") || name.ends_with(".sealstate");
        });
    return totals;
}

}  // namespace sealcheck
