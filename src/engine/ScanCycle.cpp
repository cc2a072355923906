#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/AtomicFile.h"
#include "engine/CompanionFiles.h"
#include "engine/DirectoryWalker.h"
#include "engine/FileFilter.h"
#include "engine/FilesystemScanner.h"
#include "engine/HashPrefetcher.h"
#include "engine/ScopeExit.h"
#include "engine/SealFiles.h"
#include "signing/Signer.h"

namespace fs = std::filesystem;
using Status = UIInterface::ValidityStatus;

namespace {
void offerNewFiles(HashPrefetcher& prefetcher, const WalkEntry& entry);
}  // namespace

FileScanInfo FilesystemScanner::scan(const fs::path& directory, bool verifyOnly) {
    claim();
    ScopeExit releaseOnExit([this] { release(); });
    ui.startScan();

    std::list<FileToSeal> toRegister;
    std::list<FileToSeal> pending;
    std::map<std::string, nlohmann::json> bulkSealCache;
    FileScanInfo info;
    info.completedSeals = 0;
    info.requestedSeals = 0;
    info.pendingSeals = 0;

    // New files are hashed on two threads: the prefetcher takes every other
    // new file of a directory, the scan the rest. Not with a signer, whose
    // one signing context hashes and signs in a single pass.
    std::unique_ptr<HashPrefetcher> prefetcher;
    if (!signer && !verifyOnly) prefetcher = std::make_unique<HashPrefetcher>();
    prefetcher_ = prefetcher.get();
    ScopeExit forgetPrefetcher([this] { prefetcher_ = nullptr; });

    // The times scanFile asks for: the files it handles and their companions.
    auto timeWanted = [](std::string_view name) {
        return nameToBeHandled(name) || name.ends_with(".seal") || name.ends_with(".sealstate");
    };
    const bool stopped = !walkTree(directory, [&](const WalkEntry& entry) {
        if (stopRequested) return false;
        if (prefetcher && entry.index == 0) offerNewFiles(*prefetcher, entry);
        if (!entry.regularFile || !nameToBeHandled(entry.name)) {
            // What a crashed companion writer left behind; harmless, but clutter.
            if (!verifyOnly && entry.regularFile && !entry.name.empty() && entry.name[0] == '.' &&
                CompanionFiles::isLeftoverTemporary(entry.path)) {
                ::unlinkat(entry.directoryFd, entry.name.data(), 0);
            }
            return true;
        }
        scanFile(entry, verifyOnly, info, toRegister, pending);
        performScanActions(toRegister, pending, false, bulkSealCache);
        ui.perFileScanned(info, false);
        return true;
    }, timeWanted);

    ui.perFileScanned(info, !stopped);
    if (!stopped) performScanActions(toRegister, pending, true, bulkSealCache);
    ui.stopScan();
    return info;
}

namespace {

// Every second file of the directory that has neither seal nor state file.
void offerNewFiles(HashPrefetcher& prefetcher, const WalkEntry& entry) {
    const std::string directory = entry.path.substr(0, entry.path.size() - entry.name.size());
    std::vector<std::string> files;
    bool alternate = false;
    std::string companion;
    for (const auto& [name, type] : entry.listing) {
        if (type != DT_REG || !nameToBeHandled(name)) continue;
        if (entry.hasSibling(companion.assign(name).append(".seal")) ||
            entry.hasSibling(companion.assign(".").append(name).append(".sealstate"))) {
            continue;
        }
        if (alternate) files.push_back(std::string(directory).append(name));
        alternate = !alternate;
    }
    if (!files.empty()) prefetcher.offer(std::move(files));
}

[[noreturn]] void throwStatusError(const std::string& path, int error) {
    throw fs::filesystem_error("Cannot query the status of the file", fs::path(path),
                               std::error_code(error, std::generic_category()));
}

// Modification time of the listed entry `index`, following links: taken by
// the walk, or queried now for a name it was not asked about.
bool timeOf(const WalkEntry& entry, size_t index, timespec& time, int& error) {
    const EntryTime& listed = entry.times[index];
    if (listed.queried) {
        time = listed.time;
        error = listed.error;
        return error == 0;
    }
    struct stat info;
    if (::fstatat(entry.directoryFd, entry.listing[index].name.data(), &info, 0) != 0) {
        error = errno;
        return false;
    }
    time = info.st_mtim;
    error = 0;
    return true;
}

// Modification time of the sibling `name`; nullopt when the listing has no
// such name or it does not resolve.
std::optional<timespec> companionTime(const WalkEntry& entry, const std::string& name) {
    const size_t sibling = entry.siblingIndex(name);
    if (sibling == std::string_view::npos) return std::nullopt;
    timespec time;
    int error;
    if (timeOf(entry, sibling, time, error)) return time;
    if (error == ENOENT) return std::nullopt;
    throwStatusError(fs::path(entry.path).replace_filename(name).native(), error);
}

}  // namespace

// Companions are looked up in the directory listing and queried relative to
// the open directory: an up-to-date file costs two status queries, a new
// one a single query.
void FilesystemScanner::scanFile(const WalkEntry& entry, bool verifyOnly, FileScanInfo& info,
                                 std::list<FileToSeal>& toRegister, std::list<FileToSeal>& pending) {
    ++info.filesScanned;
    timespec t;
    int error;
    if (!timeOf(entry, entry.index, t, error)) throwStatusError(entry.path, error);
    // Companion names are built in one buffer kept across files.
    static thread_local std::string companion;

    Status status = Status::Invalid;
    bool report = true;
    bool fresh = false;

    // Built only when needed: an up-to-date file needs no path object.
    std::optional<fs::path> filePath;
    auto file = [&]() -> const fs::path& {
        if (!filePath) filePath.emplace(entry.path);
        return *filePath;
    };
    if (std::optional<timespec> sealTime = companionTime(entry, companion.assign(entry.name).append(".seal"))) {
        ++*info.completedSeals;
        if (CompanionFiles::isEarlier(*sealTime, t)) {
            if (!verifyOnly) {
                retireSeal(file(), entry.path + ".seal");
                status = Status::Pending;
            }
        } else {
            report = false;
            fresh = true;
        }
    }

    const std::optional<timespec> stateTime =
        companionTime(entry, companion.assign(".").append(entry.name).append(".sealstate"));
    const bool stateValid = stateTime && !CompanionFiles::isEarlier(*stateTime, t);
    if (stateTime) {
        status = Status::Pending;
        report = true;
        if (!stateValid) fresh = false;
    }

    if (stateValid || (!fresh && !verifyOnly)) {
        // A file to be hashed goes to the registration list, which holds up to
        // 100,000 files: its companion paths are left empty there and
        // derived again when its state file is written.
        const std::string stateText = stateValid ? CompanionFiles::stateFileTextOf(entry.path) : std::string();
        FileToSeal toSeal(file(), stateText, stateValid ? fs::path(entry.path + ".seal") : fs::path());
        bool sort = false;
        if (stateValid) {
            SealFiles::loadStateFile(toSeal);
            sort = !verifyOnly;
        } else {
            if (signer) {
                toSeal.hash = signAndWriteSignature(file());
            } else if (auto prefetched = prefetcher_ ? prefetcher_->take(entry.path, t) : std::nullopt) {
                toSeal.hash = std::move(*prefetched);
            } else {
                toSeal.hash = CryptUtil::hashFile(file());
            }
            sort = true;
        }
        if (sort) {
            if (!toSeal.retrievalId) {
                toRegister.push_back(std::move(toSeal));
                ++*info.requestedSeals;
            } else if (!toSeal.seal || !SealFiles::isComplete(*toSeal.seal, toSeal.stateFile.string())) {
                pending.push_back(std::move(toSeal));
                ++*info.pendingSeals;
            }
        }
    }

    if (report) ui.setValidityStatus(file(), status);

    if (signer && !verifyOnly) {
        // Asked of the file system, not the listing: signing above may just have written it.
        std::optional<timespec> signatureTime = CompanionFiles::modificationTimeOf(entry.path + ".ssig");
        if (!signatureTime || CompanionFiles::isEarlier(*signatureTime, t)) signAndWriteSignature(file());
    }
}

void FilesystemScanner::retireSeal(const fs::path& file, const fs::path& sealFile) {
    if (keepOldSeals) {
        unsigned number = 1;
        while (CompanionFiles::entryExists(CompanionFiles::previousSealOf(file, number))) ++number;
        fs::rename(sealFile, CompanionFiles::previousSealOf(file, number));
        return;
    }
    if (!fs::remove(sealFile)) throw ProcessingException("Cannot remove seal " + sealFile.string() + " .");
}

std::vector<uint8_t> FilesystemScanner::signAndWriteSignature(const fs::path& file) {
    Signer::SignatureAndHash signed_ = signer->signFile(file);
    writeFileAtomically(CompanionFiles::signatureFileOf(file), signed_.first.data(), signed_.first.size(),
                        Durability::Unsynced);
    return std::move(signed_.second);
}
