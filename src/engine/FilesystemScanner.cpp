#include "engine/FilesystemScanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/CompanionFiles.h"
#include "engine/FileFilter.h"
#include "engine/ScopeExit.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::seconds(1);

std::string_view fileNameOf(const std::string& path) {
    std::string_view view(path);
    size_t slash = view.rfind('/');
    return slash == std::string_view::npos ? view : view.substr(slash + 1);
}

}  // namespace

FilesystemScanner::FilesystemScanner(APICaller& apiCaller_, bool verbose_, UIInterface& ui_, Signer* signer_,
                                     bool keepOldSeals_)
    : apiCaller(apiCaller_), verbose(verbose_), ui(ui_), signer(signer_), keepOldSeals(keepOldSeals_) {}

void FilesystemScanner::claim() {
    for (;;) {
        // Asked again on every poll: another claimant may have cleared the
        // request when it took over before us.
        stopRequested = true;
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

bool FilesystemScanner::toBeHandled(const fs::path& file) { return nameToBeHandled(fileNameOf(file.native())); }

bool FilesystemScanner::toBeHandled(const fs::directory_entry& entry) {
    std::error_code error;
    if (entry.is_symlink(error) || error) return false;
    if (!entry.is_regular_file(error) || error) return false;
    return nameToBeHandled(fileNameOf(entry.path().native()));
}

bool FilesystemScanner::forEachFile(const fs::path& directory,
                                    const std::function<void(const fs::path&, bool isCompanion)>& callback) {
    claim();
    ScopeExit releaseOnExit([this] { release(); });
    FileScanInfo info;
    ui.startScan();

    bool stopped = false;
    for (fs::recursive_directory_iterator it(directory), end; it != end; ++it) {
        if (stopRequested) {
            stopped = true;
            break;
        }
        const fs::directory_entry& entry = *it;
        if (toBeHandled(entry)) {
            const fs::path& file = entry.path();
            ++info.filesScanned;
            callback(file, false);
            for (const fs::path& companion : {CompanionFiles::stateFileOf(file), CompanionFiles::sealFileOf(file),
                                              CompanionFiles::signatureFileOf(file)}) {
                if (CompanionFiles::modificationTime(companion)) callback(companion, true);
            }
            for (unsigned number = 1;; ++number) {
                fs::path previous = CompanionFiles::previousSealOf(file, number);
                if (!CompanionFiles::modificationTime(previous)) break;
                callback(previous, true);
            }
        }
        ui.perFileScanned(info, false);
    }
    ui.perFileScanned(info, !stopped);
    ui.stopScan();
    return !stopped;
}

bool FilesystemScanner::isValidDirectory(const fs::path& directory) {
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw fs::filesystem_error("Cannot query the status of the directory", directory,
                                   std::error_code(errno, std::generic_category()));
    }
    if (!S_ISDIR(info.st_mode)) return false;
    return ::access(directory.c_str(), R_OK | W_OK | X_OK) == 0;
}
