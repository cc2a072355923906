#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/UIInterface.h"

/// Writes the seal-status tags of files on a thread of its own, in the order
/// they are asked for, so that a scan does not wait for the file system's
/// attribute writes. A file asked for again before its earlier tag was
/// written gets the last status only, at the earlier place in the order.
/// A full queue makes post() wait, so a fast scan holds no more than
/// kMaxQueued paths.
class TagWriter {
public:
    using Status = UIInterface::ValidityStatus;
    /// Writes one tag; may throw a std::exception, whose message flush() hands on.
    using Apply = std::function<void(const std::filesystem::path& file, Status status)>;

    static constexpr size_t kMaxQueued = 4096;

    explicit TagWriter(Apply apply);
    /// Writes what is queued, then ends the thread.
    ~TagWriter();
    TagWriter(const TagWriter&) = delete;
    TagWriter& operator=(const TagWriter&) = delete;

    void post(const std::filesystem::path& file, Status status);
    /// Waits until every tag posted so far is written. Returns the message of
    /// the first failure since the last flush, and how many tags failed.
    struct Failures {
        std::string first;
        size_t count = 0;
    };
    std::optional<Failures> flush();

private:
    void run();

    Apply apply_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> order_;
    std::unordered_map<std::string, Status> wanted_;  // by path, for every queued one
    bool writing_ = false;                            // a tag is being written outside the lock
    bool ending_ = false;
    std::optional<Failures> failures_;
    std::thread thread_;  // last: started once the rest is set up
};
