#pragma once

#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/FileDescriptor.h"
#include "engine/StableHash.h"

/// Hashes files on a second thread while the scan hashes others, so that a
/// first scan uses two cores. The scan still decides, reports and sorts every
/// file itself and in its own order; it only takes a hash from here instead
/// of computing it. Files are read as hashStableFile reads them, so a result
/// says whether the file changed while it was read or is no file at all.
///
/// The scan offers every new file of a directory and goes through them from
/// the first; this thread takes them from the last. A file the scan reaches
/// before this thread has started it is the scan's own (take() gives it
/// back at once), so neither waits for the other, except at the one file
/// where they meet.
class HashPrefetcher {
public:
    HashPrefetcher();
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
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    struct Offered {
        std::string file;
        std::shared_ptr<const FileDescriptor> directory;
    };
    std::deque<Offered> queue_;
    std::map<std::string, Result> results_;
    bool stopping_ = false;
    std::thread worker_;
};
