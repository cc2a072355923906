// FilesystemScanner::scan: one walk over the tree, each file decided, hashed
// or loaded and sorted (ScanFile.cpp), then registration and retrieval.

#include <fcntl.h>

#include <memory>
#include <optional>
#include <system_error>

#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"
#include "core/ThreadBudget.h"
#include "engine/CompanionFiles.h"
#include "engine/DirectoryLock.h"
#include "engine/DirectoryWalker.h"
#include "engine/FileFilter.h"
#include "engine/FilesystemScanner.h"
#include "engine/HashPrefetcher.h"
#include "engine/PassedOverFiles.h"
#include "engine/RegistrationList.h"
#include "engine/ScopeExit.h"
#include "engine/WritableFolders.h"

namespace fs = std::filesystem;

namespace {

// The files of the directory that have neither seal nor state file, where
// they can be registered.
void offerNewFiles(HashPrefetcher& prefetcher, WritableFolders& writableFolders, const WalkEntry& entry) {
    const std::string directory = entry.path.substr(0, entry.path.size() - entry.name.size());
    std::vector<std::string> files;
    std::string companion;
    for (const std::string_view name : entry.regularFiles()) {
        if (!nameToBeHandled(name)) continue;
        if (entry.hasSibling(companion.assign(name).append(".seal")) ||
            entry.hasSibling(companion.assign(".").append(name).append(".sealstate"))) {
            continue;
        }
        files.push_back(std::string(directory).append(name));
    }
    if (files.empty() || !writableFolders.takesNewFiles(entry)) return;
    // A descriptor of its own: the walk closes its own when it leaves the
    // directory, which may be before the prefetcher is done with it.
    auto own = std::make_shared<const FileDescriptor>(
        ::openat(entry.directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    prefetcher.offer(std::move(own), std::move(files));
}

}  // namespace

FileScanInfo FilesystemScanner::scan(const fs::path& directory, bool verifyOnly) {
    claim();
    ScopeExit releaseOnExit([this] { release(); });
    ui.startScan();

    RegistrationList newFiles;
    std::list<FileToSeal> pending;
    BulkSealCache bulkSealCache;
    FileScanInfo info;
    info.completedSeals = 0;
    info.requestedSeals = 0;
    info.pendingSeals = 0;

    // A scan that writes holds the directory against other scans, archives
    // and discards, in this process or another. Reporting needs no lock.
    std::optional<DirectoryLock> lock;
    if (!verifyOnly) {
        lock.emplace(
            directory, [&](const fs::path& busy) { ui.waitingForDirectory(busy); }, stopRequested);
        if (!lock->acquired()) {
            ui.perFileScanned(info, false);
            ui.stopScan();
            return info;
        }
    }

    passedOver_ = std::make_unique<PassedOverFiles>(ui);
    ScopeExit forgetPassedOver([this] { passedOver_.reset(); });
    PassedOverFiles& passedOver = *passedOver_;

    // New files are hashed on every thread the budget gives: the
    // prefetcher's threads take a directory's new files from its end, the
    // scan from its start. Not with a signer, whose one signing context
    // hashes and signs in a single pass.
    std::unique_ptr<HashPrefetcher> prefetcher;
    if (!signer && !verifyOnly && threadBudget() > 1) prefetcher = std::make_unique<HashPrefetcher>();
    prefetcher_ = prefetcher.get();
    ScopeExit forgetPrefetcher([this] { prefetcher_ = nullptr; });

    // A file is registered only where its state file can be created.
    WritableFolders writableFolders;
    if (!verifyOnly) writableFolders_ = &writableFolders;
    ScopeExit forgetWritableFolders([this] { writableFolders_ = nullptr; });

    // The times scanFile asks for: the files it handles and their companions.
    auto timeWanted = [](std::string_view name) {
        return nameToBeHandled(name) || name.ends_with(".seal") || name.ends_with(".sealstate");
    };
    // A subdirectory that cannot be walked is one problem among the files.
    auto unreadable = [&](const std::string& subdirectory, const std::string& reason) {
        passedOver.add(subdirectory, reason);
    };
    const bool stopped = !walkTree(
        directory,
        [&](const WalkEntry& entry) {
            if (stopRequested) return false;
            if (prefetcher && entry.index == 0) offerNewFiles(*prefetcher, writableFolders, entry);
            if (!entry.regularFile || !nameToBeHandled(entry.name)) {
                // What a crashed companion writer left behind; harmless, but clutter.
                if (!verifyOnly) CompanionFiles::removeIfLeftover(entry);
                return true;
            }
            // A problem of this file alone passes it over; the rest of the tree
            // is still sealed. Service errors below concern the whole scan.
            try {
                scanFile(entry, verifyOnly, info, newFiles, pending);
            } catch (const ProcessingException& error) {
                passedOver.add(entry.path, error);
            } catch (const std::system_error& error) {
                passedOver.add(entry.path, error);
            }
            performScanActions(newFiles, pending, false, bulkSealCache);
            ui.perFileScanned(info, false);
            return true;
        },
        timeWanted, unreadable);

    ui.perFileScanned(info, !stopped);
    if (!stopped) {
        performScanActions(newFiles, pending, true, bulkSealCache);
    }
    ui.stopScan();
    if (!stopped && !passedOver.empty()) throw FilesPassedOverError(passedOver.entries(), info);
    return info;
}
