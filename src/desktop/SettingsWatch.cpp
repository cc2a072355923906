// The seal directory and its watch. Watch operations come from the main
// thread (enable, choose a directory) and from work threads (read the
// directory, switch the watch off around archiving); watchMutex_ serialises
// them. Callbacks are never called with a lock held.
#include "desktop/Settings.h"
#include "desktop/platform/DirectoryWatcher.h"

std::optional<std::filesystem::path> Settings::getSealDirectory() {
    std::lock_guard watchLock(watchMutex_);
    std::optional<std::filesystem::path> directory;
    {
        std::lock_guard lock(fieldsMutex_);
        directory = sealDirectory_;
    }
    if (directory && watchCallback_ && !watcher_->isWatching())
        watchDirectoryForChanges(*directory, watchCallback_);
    return directory;
}

void Settings::setSealDirectory(const std::filesystem::path& directory) {
    WatchCallback callNow;
    {
        std::lock_guard watchLock(watchMutex_);
        {
            std::lock_guard lock(fieldsMutex_);
            if (sealDirectory_ && *sealDirectory_ == directory) return;
            sealDirectory_ = directory;
            numFilesAtLastScan_.reset();
            saveLocked();
        }
        if (watchCallback_) {
            watchDirectoryForChanges(directory, watchCallback_);
            callNow = watchCallback_;
        }
    }
    // The new directory is scanned at once, not at its first change.
    if (callNow) callNow();
}

void Settings::enableWatchDirectory(WatchCallback callback) {
    std::lock_guard watchLock(watchMutex_);
    watchCallback_ = std::move(callback);
    std::optional<std::filesystem::path> directory;
    {
        std::lock_guard lock(fieldsMutex_);
        directory = sealDirectory_;
    }
    if (directory) watchDirectoryForChanges(*directory, watchCallback_);
}

void Settings::disableWatchDirectory() {
    std::lock_guard watchLock(watchMutex_);
    watchCallback_ = nullptr;
    unwatchDirectory();
}

void Settings::watchDirectoryForChanges(const std::filesystem::path& directory, WatchCallback callback) {
    watcher_->watch(directory, std::move(callback));  // ends the running watch first
}

void Settings::unwatchDirectory() { watcher_->unwatch(); }

// Without watchMutex_: a wait here must not hold up the main thread's
// watch operations.
void Settings::waitUntilWatchArmed() { watcher_->waitUntilArmed(); }

bool Settings::isWatchComplete() const { return watcher_->isComplete(); }
