#pragma once

#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/FileDescriptor.h"
#include "core/WorkQueue.h"
#include "engine/StableHash.h"

/// Hashes files on a work queue of its own while the scan hashes others, so
/// that a first scan uses every core the thread budget gives it. The scan
/// still decides, reports and sorts every file itself and in its own order;
/// it only takes a hash from here instead of computing it. Files are read as
/// hashStableFile reads them, so a result says whether the file changed while
/// it was read or is no file at all.
///
/// The scan offers every new file of a directory and goes through them from
/// the first; the queue's threads take them from the last. A file the scan
/// reaches before any thread has started it is the scan's own (take() gives
/// it back at once), so neither waits for the other, except at the files
/// where they meet.
///
/// Owned by one scan, and called from its thread alone. Its threads end with
/// it: files not started by then are dropped.
class HashPrefetcher {
public:
    /// `threads` of 0: one fewer than threadBudget() (the scan hashes too),
    /// and at least one.
    explicit HashPrefetcher(std::size_t threads = 0);
    ~HashPrefetcher();
    HashPrefetcher(const HashPrefetcher&) = delete;
    HashPrefetcher& operator=(const HashPrefetcher&) = delete;

    /// Queues these files (full path texts, each ending in its name) of one
    /// directory for hashing, in order. `directory` is that directory, open
    /// for the prefetcher alone (files are opened relative to it), or null
    /// (files are opened by their whole path).
    void offer(std::shared_ptr<const FileDescriptor> directory, std::vector<std::string> files);
    /// The result for `file` if it was offered, waiting for it while it is
    /// being hashed. nullopt, for the scan to hash the file itself: when it
    /// was not offered or not started yet, when its reading failed (the scan
    /// then meets the error itself), and when it was hashed at another
    /// modification time than `modificationTime`, the one the scan decided by.
    std::optional<StableHash> take(const std::string& file, const timespec& modificationTime);

    /// Waits until no offered file waits to be hashed: for tests, which
    /// then know what take() gives.
    void drain();

private:
    enum class Stage { Queued, Hashing, Done };
    struct Result {
        Stage stage = Stage::Queued;
        bool failed = false;
        StableHash hashed;
    };
    struct Offered {
        std::string file;
        std::shared_ptr<const FileDescriptor> directory;
    };
    // A task of the queue: hashes the last file still queued until none is.
    void hashQueued();
    // Under mutex_: takes the last file still queued for hashing; false when
    // there is none, or the prefetcher is stopping.
    bool claimLast(Offered& offered);
    // Outside the lock.
    static Result hash(const Offered& offered);

    std::mutex mutex_;                      // guards everything below but threads_
    std::condition_variable done_;          // the file take() awaits is done, or drain() may end
    const std::string* awaited_ = nullptr;  // that file, while take() waits for it
    bool draining_ = false;
    std::deque<Offered> queue_;
    std::map<std::string, Result> results_;
    bool stopping_ = false;
    WorkQueue threads_;  // last: its tasks use everything above
};
