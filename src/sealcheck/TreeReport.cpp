#include "sealcheck/TreeReport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/CryptUtil.h"
#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "engine/DirectoryWalker.h"
#include "engine/FileFilter.h"
#include "sealcheck/SealReading.h"
#include "sealcheck/SharedLoop.h"

namespace fs = std::filesystem;

namespace sealcheck {

namespace {

// What the tree report needs of a listed entry's status.
struct ListedStatus {
    timespec time{};
    off_t size = -1;  // -1 when the walk queried the time alone
};

// Status of the listed entry `index` (links followed), looked up through
// `directoryFd` (the walk's, or a thread's own descriptor of the same
// directory); nullopt when it does not resolve. Other failures raise
// filesystem_error.
std::optional<ListedStatus> listedStatus(const WalkEntry& entry, size_t index, int directoryFd) {
    const EntryTime& listed = entry.times[index];
    int error = listed.error;
    ListedStatus status{listed.time, -1};
    if (!listed.queried) {
        struct stat info;
        if (::fstatat(directoryFd, entry.listing[index].name.data(), &info, 0) == 0) {
            error = 0;
            status = {info.st_mtim, info.st_size};
        } else {
            error = errno;
        }
    }
    if (error == 0) return status;
    if (error == ENOENT) return std::nullopt;
    throw fs::filesystem_error("Cannot query the status of the file",
                               fs::path(entry.path).replace_filename(entry.listing[index].name),
                               std::error_code(error, std::generic_category()));
}

std::optional<timespec> listedTime(const WalkEntry& entry, size_t index, int directoryFd) {
    const std::optional<ListedStatus> status = listedStatus(entry, index, directoryFd);
    if (!status) return std::nullopt;
    return status->time;
}

std::optional<timespec> siblingTime(const WalkEntry& entry, const std::string& name, int directoryFd) {
    const size_t index = entry.siblingIndex(name);
    if (index == std::string_view::npos) return std::nullopt;
    return listedTime(entry, index, directoryFd);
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

// The state of the listed file `index` of the directory `entry` belongs to.
TreeEntry classify(const WalkEntry& entry, size_t index, ContentCheck content, const std::string& directory,
                   int directoryFd) {
    const std::string_view name = entry.listing[index].name;
    std::string path = directory;
    path.append(name);
    TreeEntry result{path, TreeState::Unsealed, {}};
    const std::optional<ListedStatus> fileStatus = listedStatus(entry, index, directoryFd);
    if (!fileStatus) return result;
    const timespec& fileTime = fileStatus->time;
    // Companion names are built in one buffer per thread, kept across files.
    thread_local std::string companion;
    companion.assign(name).append(".seal");
    const std::optional<timespec> sealTime = siblingTime(entry, companion, directoryFd);
    const std::string sealName = companion;
    companion.assign(".").append(name).append(".sealstate");
    const std::optional<timespec> stateTime = siblingTime(entry, companion, directoryFd);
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

// The states of every file to be sealed in the directory of `entry` (its
// first entry), indexed like its listing. Status queries, reading and parsing
// seals (and hashing) are all the work: the files are shared with the helper
// thread, which looks names up through a descriptor of its own (on a shared
// one both threads would contend for its reference count on every lookup).
std::vector<std::optional<TreeEntry>> classifyDirectory(const WalkEntry& entry, ContentCheck content,
                                                        SharedLoop& threads) {
    const std::string directory = entry.path.substr(0, entry.path.size() - entry.name.size());
    std::vector<size_t> files;
    for (size_t i = 0; i < entry.listing.size(); ++i)
        if (entry.listing[i].type == DT_REG && nameToBeHandled(entry.listing[i].name)) files.push_back(i);
    std::vector<std::optional<TreeEntry>> states(entry.listing.size());
    constexpr size_t kShareFrom = 8;  // below this waking the helper costs more than it saves
    if (files.size() < kShareFrom) {
        for (size_t index : files)
            states[index] = classify(entry, index, content, directory, entry.directoryFd);
        return states;
    }
    FileDescriptor helperFd;
    bool helperOpened = false;
    threads.run(files.size(), [&](size_t k, bool onHelper) {
        int directoryFd = entry.directoryFd;
        if (onHelper) {
            if (!helperOpened) {
                helperOpened = true;
                helperFd =
                    FileDescriptor(::openat(entry.directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            }
            if (helperFd.valid()) directoryFd = helperFd.get();
        }
        states[files[k]] = classify(entry, files[k], content, directory, directoryFd);
    });
    return states;
}

}  // namespace

TreeTotals reportTree(const fs::path& root, ContentCheck content,
                      const std::function<void(const TreeEntry&)>& report) {
    TreeTotals totals;
    SharedLoop threads;
    // The states of the directories being walked, innermost last; a directory
    // is known by its listing, which lives as long as its walk. The walk
    // queries the times of the files and their companions in batches.
    std::vector<std::pair<const void*, std::vector<std::optional<TreeEntry>>>> open;
    walkTree(
        root,
        [&](const WalkEntry& entry) {
            if (entry.index == 0)
                open.emplace_back(&entry.listing, classifyDirectory(entry, content, threads));
            while (open.back().first != &entry.listing) open.pop_back();
            if (const std::optional<TreeEntry>& state = open.back().second[entry.index]) {
                totals.count(state->state);
                report(*state);
            }
            return true;
        },
        [](std::string_view name) {
            return nameToBeHandled(name) || name.ends_with(".seal") || name.ends_with(".sealstate");
        });
    return totals;
}

}  // namespace sealcheck
