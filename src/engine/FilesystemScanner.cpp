/*
 * Walks a directory tree and hands each file to seal, followed by its companions, to a callback.
 * One walk runs at a time: `running` marks the scanner as taken, and `stopRequested` asks the
 * holder to leave. A walk claims the scanner, takes the directory's lock, visits the entries and
 * lets go of both in reverse order, also when a callback throws. Stop requests are checked between
 * entries, so a callback already running is not interrupted.
 */
#include "engine/FilesystemScanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/DirectoryLock.h"
#include "engine/DirectoryWalker.h"
#include "engine/FileFilter.h"
#include "engine/PassedOverFiles.h"
#include "engine/ScopeExit.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::seconds(1);

// The result points into `path`, which must outlive it. "/a/b.txt" gives "b.txt", a path without a
// slash comes back whole, and one ending in a slash gives an empty view.
std::string_view fileNameOf(const std::string& path) {
    std::string_view view(path);
    size_t slash = view.rfind('/');
    return slash == std::string_view::npos ? view : view.substr(slash + 1);
}

}  // namespace

FilesystemScanner::FilesystemScanner(APICaller& apiCaller_, bool verbose_, UIInterface& ui_, Signer* signer_,
                                     bool keepOldSeals_)
    : apiCaller(apiCaller_), verbose(verbose_), ui(ui_), signer(signer_), keepOldSeals(keepOldSeals_) {}

FilesystemScanner::~FilesystemScanner() = default;

void FilesystemScanner::claim() {
    for (;;) {
        // Asked again on every poll: another claimant may have cleared the
        // request when it took over before us.
        stopRequested = true;
        // Set anew for each try: a failed exchange stores the current value, true, here, and the
        // next exchange would then succeed while another walk is running.
        bool idle = false;
        if (running.compare_exchange_strong(idle, true)) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    stopRequested = false;
}

void FilesystemScanner::release() { running = false; }

void FilesystemScanner::stopAndWait() {
    stopRequested = true;
    while (running) std::this_thread::sleep_for(kPollInterval);
    stopRequested = false;
}

bool FilesystemScanner::toBeHandled(const fs::path& file) {
    return nameToBeHandled(fileNameOf(file.native()));
}

bool FilesystemScanner::toBeHandled(const fs::directory_entry& entry) {
    std::error_code error;
    // Links are ruled out first because is_regular_file follows them and would accept a link to a
    // regular file. An entry that cannot be queried is not handled.
    if (entry.is_symlink(error) || error) return false;
    if (!entry.is_regular_file(error) || error) return false;
    return nameToBeHandled(fileNameOf(entry.path().native()));
}

bool FilesystemScanner::forEachFile(const fs::path& directory,
                                    const std::function<void(const fs::path&, bool isCompanion)>& callback) {
    return walkFiles(directory, callback, {});
}

bool FilesystemScanner::walkFiles(const fs::path& directory,
                                  const std::function<void(const fs::path&, bool isCompanion)>& callback,
                                  const std::function<void(const WalkEntry&)>& other,
                                  const std::function<void()>& finish) {
    claim();
    ScopeExit releaseOnExit([this] { release(); });
    FileScanInfo info;
    ui.startScan();

    DirectoryLock lock(
        directory, [&](const fs::path& busy) { ui.waitingForDirectory(busy); }, stopRequested);
    // Without the lock the walk counts as stopped: no entry is visited, `finish` is skipped and
    // the result is false.
    bool stopped = !lock.acquired();
    if (!stopped) {
        std::string companion;
        stopped = !walkTree(directory, [&](const WalkEntry& entry) {
            if (stopRequested) return false;
            if (entry.name == DirectoryLock::kLockFileName)
                return true;  // an earlier version's, not the user's
            if (entry.regularFile && nameToBeHandled(entry.name)) {
                const fs::path file(entry.path);
                ++info.filesScanned;
                callback(file, false);
                // A companion counts when an entry of its name is listed, and
                // for a link only when the link leads somewhere.
                auto visitCompanion = [&](const std::string& name) {
                    if (!entry.hasSibling(name, WalkEntry::Dangling::Ignored)) return false;
                    callback(fs::path(file).replace_filename(name), true);
                    return true;
                };
                const std::string name(entry.name);
                visitCompanion("." + name + ".sealstate");
                visitCompanion(name + ".seal");
                visitCompanion(name + ".ssig");
                // Counts up until a number is missing: with previous seals 1 and 2, both are
                // reported and the failed look for 3 ends the loop.
                for (unsigned number = 1;
                     visitCompanion(name + ".previous." + std::to_string(number) + ".seal");)
                    ++number;
            } else if (other) {
                other(entry);
            }
            ui.perFileScanned(info, false);
            return true;
        });
    }
    // Not reached when a callback throws, so the interface gets neither this last report nor
    // stopScan then.
    ui.perFileScanned(info, !stopped);
    ui.stopScan();
    if (!stopped && finish) finish();
    return !stopped;
}

bool FilesystemScanner::isValidDirectory(const fs::path& directory) {
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0) {
        // A missing path, or one that leads through a non-directory, is simply not valid; other
        // failures, such as a parent that may not be searched, throw.
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw fs::filesystem_error("Cannot query the status of the directory", directory,
                                   std::error_code(errno, std::generic_category()));
    }
    if (!S_ISDIR(info.st_mode)) return false;
    // access() judges by the real user id, not the effective one.
    return ::access(directory.c_str(), R_OK | W_OK | X_OK) == 0;
}
