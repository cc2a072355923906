#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

/// An advisory lock on a seal directory, held by a sealing scan, an archive
/// or a discard, so that two of them never work on one tree at once, whether
/// they run in two processes or on two scanners of one process. It is an
/// flock() on the hidden file kLockFileName in the directory, which the file
/// filter excludes (an office lock-file name without the office's "#"). The
/// file stays: removing it would let a third party lock a new file while a
/// waiter still holds the old one.
class DirectoryLock {
public:
    static constexpr const char* kLockFileName = ".~lock.sigilvault";

    /// Takes the lock on `directory`. While another holder has it, calls
    /// `onWait` once and polls every 100 ms until the lock is free or `stop`
    /// is set; acquired() then tells which. A directory whose lock file
    /// cannot be created because the directory is read-only or missing is
    /// worked on without a lock: nothing can be written there, and the walk
    /// names a missing directory in its own words. Other failures throw
    /// ProcessingException naming the lock file.
    DirectoryLock(const std::filesystem::path& directory, const std::function<void()>& onWait,
                  const std::atomic<bool>& stop);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    /// False when `stop` ended the wait.
    bool acquired() const { return acquired_; }

private:
    int fd_ = -1;
    bool acquired_ = false;
};
