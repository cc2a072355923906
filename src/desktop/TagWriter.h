#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/UIInterface.h"
#include "core/WorkQueue.h"

/// Writes the seal-status tags of a scan's files on a thread of its own, so
/// that the scan does not wait for the file system's attribute writes. Tags
/// are written in the order they are asked for, one after another.
///
/// post() collects paths into a batch and hands a full batch of kBatch to
/// the thread: a thread woken for every tag would cost the scan two context
/// switches per tag. Tags are promised by flush() only, which hands on the
/// rest and waits. A poster waits while kMaxQueued paths wait to be written,
/// so a scan faster than its tags holds at most a few megabytes of paths.
///
/// One thread at normal priority and a standard set are enough. Against
/// two threads of idle priority, with the poster writing what they could not
/// and an open table of the Yellows: the desktop's first scan of 100,000
/// files on two cores took 1.11 times the console's (median of three runs of
/// five rounds) against 1.15, and the tags of a first scan in the desktop
/// benchmark took 0.63 s of processor time against 0.56 (Yellow alone) and
/// 1.15 against 1.11 (Yellow and Green; six rounds each), the set's nodes
/// costing about half a microsecond a file. One thread of idle priority with
/// the poster's hand-over came to 1.05, within the runs' spread of 0.9 to 1.2.
class TagWriter {
public:
    using Status = UIInterface::ValidityStatus;
    /// Writes one tag; returns whether it changed the file's tag. `left` is
    /// Pending when this writer itself changed the file's tag to Yellow since
    /// the last flush and to nothing else after: the file carried that tag
    /// then. Other tags it left are not kept (see write()). May throw a
    /// std::exception, whose message flush() hands on. Called on the writer's
    /// thread only.
    using Apply = std::function<bool(const std::string& file, Status status, std::optional<Status> left)>;

    static constexpr size_t kBatch = 256;
    static constexpr size_t kMaxQueued = 32768;

    explicit TagWriter(Apply apply);
    /// Writes what is queued (as flush() does), then ends the thread.
    ~TagWriter();
    TagWriter(const TagWriter&) = delete;
    TagWriter& operator=(const TagWriter&) = delete;

    /// Queues the tag; waits while kMaxQueued are queued. Any thread.
    void post(const std::filesystem::path& file, Status status);
    /// Waits until every tag posted so far is written. Returns the message of
    /// the first failure since the last flush, and how many tags failed.
    struct Failures {
        std::string first;
        size_t count = 0;
    };
    std::optional<Failures> flush();

private:
    struct Queued {
        std::string file;
        Status status;
    };
    using Batch = std::vector<Queued>;
    /// Posts the batch being filled to the thread. `lock` holds mutex_.
    void handOn(std::unique_lock<std::mutex>& lock);
    /// Writes a batch; on the writer's thread.
    void write(Batch& batch);

    Apply apply_;
    std::mutex mutex_;
    std::condition_variable room_;  // posters wait here for queued_ to fall
    Batch filling_;                 // not handed on yet
    size_t queued_ = 0;             // posted and not written yet
    std::optional<Failures> failures_;
    // The files whose tag this writer set to Yellow since the last flush. On
    // the writer's thread only.
    std::unordered_set<std::string> leftYellow_;
    WorkQueue thread_{"tag writer", 1};  // last: ends before what its tasks use
};
