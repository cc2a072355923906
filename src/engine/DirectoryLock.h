#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/FileDescriptor.h"

/// An advisory lock on a seal directory's tree, held by a sealing scan, an
/// archive or a discard, so that no two of them work on overlapping trees at
/// once (one tree, or a tree and a folder in it), whether they run in two
/// processes or on two scanners of one process: a scan of a folder removes
/// what it takes for a crashed writer's temporaries, which a scan of its
/// subfolder may be about to rename into place.
///
/// The lock is an flock() on the directories themselves, so that it needs no
/// file in them and no write permission, and ends with its holder, even one
/// killed by a signal: exclusive on the tree's real directory, shared on each
/// of its ancestors up to "/". A holder of an ancestor's tree holds that
/// ancestor exclusively, so it excludes every tree below; trees side by side
/// share their ancestors and run at once. Locks are taken from "/" down, which
/// rules out deadlock between holders.
///
/// Earlier versions locked the hidden file kLockFileName in the directory;
/// the file filter still passes over such files, which may remain.
class DirectoryLock {
public:
    static constexpr const char* kLockFileName = ".~lock.sigilvault";

    /// Takes the lock on `directory`. While another holder is in the way,
    /// calls `onWait` once, with the directory it waits for (`directory`
    /// itself, or the real path of an ancestor whose tree is busy), and polls
    /// every 100 ms until the lock is free or `stop` is set; acquired() then
    /// tells which. A directory that does not resolve is worked on without a
    /// lock: the walk names a missing directory in its own words. An ancestor
    /// that cannot be opened (no read permission) or whose file system does
    /// not lock directories is left out of the lock, and so is the directory
    /// itself for those reasons. Other failures throw ProcessingException
    /// naming the directory.
    DirectoryLock(const std::filesystem::path& directory,
                  const std::function<void(const std::filesystem::path& busy)>& onWait,
                  const std::atomic<bool>& stop);
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    /// False when `stop` ended the wait; nothing is held then.
    bool acquired() const { return acquired_; }

private:
    std::vector<FileDescriptor> held_;  // closing releases the locks
    bool acquired_ = false;
};
