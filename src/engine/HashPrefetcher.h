#pragma once

#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

/// Hashes files on a second thread while the scan hashes others, so that a
/// first scan uses two cores. The scan still decides, reports and sorts every
/// file itself and in its own order; it only takes a hash from here instead
/// of computing it. A hash is handed out only when the file's modification
/// time was the same before and after hashing and equals the scan's.
class HashPrefetcher {
public:
    HashPrefetcher();
    ~HashPrefetcher();
    HashPrefetcher(const HashPrefetcher&) = delete;
    HashPrefetcher& operator=(const HashPrefetcher&) = delete;

    /// Queues these files (full path texts) for hashing, in order.
    void offer(std::vector<std::string> files);
    /// The hash of `file` if it was offered, waiting for it when necessary;
    /// nullopt when it was not offered, failed or changed.
    std::optional<std::vector<uint8_t>> take(const std::string& file, const timespec& modificationTime);

private:
    struct Result {
        bool done = false;
        bool valid = false;
        timespec modificationTime{};
        std::vector<uint8_t> hash;
    };
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::map<std::string, Result> results_;
    bool stopping_ = false;
    std::thread worker_;
};
