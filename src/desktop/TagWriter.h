#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/UIInterface.h"

/// Writes the seal-status tags of files on threads of its own, so that a
/// scan does not wait for the file system's attribute writes. Each file
/// belongs to one thread, chosen by its path, which writes its tags in the
/// order they are asked for; with one thread that is the order of all
/// files. A file asked for again before its earlier tag was written gets the
/// last status only, at the earlier place in the order. A full queue makes
/// post() wait, so a fast scan holds no more than kMaxQueued paths per thread.
class TagWriter {
public:
    using Status = UIInterface::ValidityStatus;
    /// Writes one tag; may throw a std::exception, whose message flush()
    /// hands on. Called from several threads at once when there are several.
    using Apply = std::function<void(const std::filesystem::path& file, Status status)>;

    static constexpr size_t kMaxQueued = 4096;

    explicit TagWriter(Apply apply, size_t threads = 1);
    /// Writes what is queued, then ends the threads.
    ~TagWriter();
    TagWriter(const TagWriter&) = delete;
    TagWriter& operator=(const TagWriter&) = delete;

    void post(const std::filesystem::path& file, Status status);
    /// Waits until every tag posted so far is written. Returns the message of
    /// the first failure since the last flush (first by thread, not by
    /// time), and how many tags failed.
    struct Failures {
        std::string first;
        size_t count = 0;
    };
    std::optional<Failures> flush();

private:
    /// One thread and the files that belong to it.
    struct Lane {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> order;
        std::unordered_map<std::string, Status> wanted;  // by path, for every queued one
        bool writing = false;                            // a tag is being written outside the lock
        bool ending = false;
        std::optional<Failures> failures;
        std::thread thread;
    };
    void run(Lane& lane);

    Apply apply_;
    std::vector<std::unique_ptr<Lane>> lanes_;
};
