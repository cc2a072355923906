#pragma once

#include <chrono>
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
#include <vector>

#include "core/UIInterface.h"
#include "desktop/LeftTags.h"
#include "desktop/platform/FileTags.h"

/// Writes the seal-status tags of files on threads of its own, so that a
/// scan does not wait for the file system's attribute writes. Each file
/// belongs to one lane, chosen by its path, whose tags are written in the
/// order they are asked for, by one writer at a time; with one lane that is
/// the order of all files. The queue is a row of batches of kBatch paths; a
/// file asked for again within one batch gets the last status only, at the
/// earlier place in the order. post() only appends, so that the scan calling
/// it spends as little as it can there.
///
/// A lane's thread takes the first batch when it is full, when flush() is
/// called, or kLinger after its first path came: tags are promised by flush()
/// only, and a thread woken for every tag would cost the scan two context
/// switches per tag. A batch is taken whole, so the lock a poster may wait
/// for is never held for more than a moment by a thread of low priority.
///
/// With Priority::Idle the threads run only on cores that have nothing else
/// to do, so a scan loses no time to its tags while it keeps the cores busy.
/// They may then not keep up: a poster that finds kMaxQueued paths waiting
/// in its lane, and flush(), write the queue on their own thread instead of
/// waiting for one that may not get a core. So a fast scan holds no more than
/// kMaxQueued paths per lane, and waits at most for the take being written.
class TagWriter {
public:
    using Status = UIInterface::ValidityStatus;
    /// Writes one tag; returns whether it changed the file's tag. `left` is
    /// Pending when this writer itself changed the file's tag to Yellow since
    /// the last flush and to nothing else after: the file carried that tag
    /// then. Other tags it left are not kept (see write()). `mode` is the
    /// file's st_mode as its poster queried it, if it did. The file is named
    /// in its folder, which is held open through a batch (OpenFolder). May
    /// throw a std::exception, whose message flush() hands on. Called from
    /// several threads at once when there are several.
    using Apply = std::function<bool(const FileTags::File& file, Status status, std::optional<Status> left,
                                     std::optional<mode_t> mode)>;

    enum class Priority { Normal, Idle };

    // Room for the tags of a large walk to wait for moments when a core is
    // idle. With room for a few thousand, a busy walk filled its lanes and
    // its own thread wrote up to a third of its tags. A lane holds at most a
    // few megabytes of paths.
    static constexpr size_t kMaxQueued = 32768;
    static constexpr size_t kBatch = 256;
    static constexpr std::chrono::milliseconds kLinger{100};

    explicit TagWriter(Apply apply, size_t threads = 1, Priority priority = Priority::Normal);
    /// Writes what is queued (as flush() does), then ends the threads.
    ~TagWriter();
    TagWriter(const TagWriter&) = delete;
    TagWriter& operator=(const TagWriter&) = delete;

    void post(const std::filesystem::path& file, Status status, std::optional<mode_t> mode = std::nullopt);
    /// Waits until every tag posted so far is written. Returns the message of
    /// the first failure since the last flush (first by thread, not by
    /// time), and how many tags failed.
    struct Failures {
        std::string first;
        size_t count = 0;
    };
    std::optional<Failures> flush();

private:
    /// A file waiting for its tag.
    struct Queued {
        std::string file;
        size_t hash;  // of file: chooses the lane and finds repeats
        Status status;
        std::optional<mode_t> mode;
        bool repeated = false;  // asked for earlier in the same batch, which writes its last status
    };
    using Batch = std::vector<Queued>;
    /// One thread and the files that belong to it.
    struct Lane {
        std::mutex mutex;
        std::condition_variable work;  // the thread waits here for paths
        std::condition_variable room;  // whoever waits for the lane's writer to finish waits here
        std::deque<Batch> batches;     // repeats included: they are merged by the writer, not by post()
        size_t queued = 0;             // paths in batches
        bool writing = false;          // a batch taken from the queue is being written outside the lock
        size_t taken = 0;              // its paths
        size_t waitingToWrite = 0;     // posters and flush() calls waiting to write the queue themselves
        size_t flushing = 0;           // flush() calls waiting for this lane
        bool ending = false;
        std::optional<Failures> failures;
        // The Yellow tags this lane set since the last flush: its writer's
        // while it writes, flush()'s under the lock otherwise.
        LeftTags left;
        std::thread thread;
    };
    void run(Lane& lane);
    /// Takes the first batch of the lane's queue and writes it outside the
    /// lock. `lock` holds the lane's mutex, and no one else is writing the
    /// lane.
    void writeFront(Lane& lane, std::unique_lock<std::mutex>& lock);
    /// Writes the lane's whole queue on the calling thread, after the take
    /// its thread may be writing. `lock` holds the lane's mutex.
    void writeQueue(Lane& lane, std::unique_lock<std::mutex>& lock);
    /// Marks the repeats of a batch, giving each file's first place its
    /// last status.
    static void mergeRepeats(Batch& batch);
    /// Writes one batch outside the lock; returns its failures. Takes the
    /// paths of `batch` for `left`.
    std::optional<Failures> write(Batch& batch, LeftTags& left);

    Apply apply_;
    Priority priority_;
    std::vector<std::unique_ptr<Lane>> lanes_;
};
