#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
#include "desktop/platform/FileTags.h"

/// Writes the seal-status tags of files on threads of its own, so that a
/// scan does not wait for the file system's attribute writes. Each file
/// belongs to one thread, chosen by its path, which writes its tags in the
/// order they are asked for; with one thread that is the order of all
/// files. A file asked for again before its earlier tag was taken for
/// writing gets the last status only, at the earlier place in the order. A
/// full queue makes post() wait, so a fast scan holds no more than
/// kMaxQueued paths per thread, waiting or being written. post() only
/// appends, so that the scan calling it spends as little as it can there.
///
/// A thread takes its whole queue at once when kBatch paths wait, when
/// flush() is called, or kLinger after the first of them came: tags are
/// promised by flush() only, and a thread woken for every tag would cost
/// the scan two context switches per tag.
class TagWriter {
public:
    using Status = UIInterface::ValidityStatus;
    /// Writes one tag; returns whether it changed the file's tag. `left` is
    /// the status whose tag this writer itself changed the file to since the
    /// last flush, if it did: the file carried that tag then. `mode` is the
    /// file's st_mode as its poster queried it, if it did. The file is named
    /// in its folder, which is held open through a batch (OpenFolder). May
    /// throw a std::exception, whose message flush() hands on. Called from
    /// several threads at once when there are several.
    using Apply = std::function<bool(const FileTags::File& file, Status status, std::optional<Status> left,
                                     std::optional<mode_t> mode)>;

    static constexpr size_t kMaxQueued = 4096;
    static constexpr size_t kBatch = 256;
    static constexpr std::chrono::milliseconds kLinger{100};

    explicit TagWriter(Apply apply, size_t threads = 1);
    /// Writes what is queued, then ends the threads.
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
        Status status;
        std::optional<mode_t> mode;
        bool repeated = false;  // asked for earlier in the same batch, which writes its last status
    };
    /// One thread and the files that belong to it.
    struct Lane {
        std::mutex mutex;
        std::condition_variable work;  // the thread waits here for paths
        std::condition_variable room;  // post() waits here for room, flush() for the end of the writes
        std::vector<Queued> order;     // repeats included: they are merged by the thread, not by post()
        bool writing = false;          // a batch is being written outside the lock
        size_t taken = 0;              // paths in that batch
        size_t flushing = 0;           // flush() calls waiting for this lane
        bool ending = false;
        std::optional<Failures> failures;
        // The tags this lane changed since the last flush: its thread's while
        // it writes, flush()'s under the lock otherwise.
        std::unordered_map<std::string, Status> left;
        std::thread thread;
    };
    void run(Lane& lane);
    /// Marks the repeats of a batch, giving each file's first place its
    /// last status.
    static void mergeRepeats(std::vector<Queued>& order);
    /// Writes one batch outside the lock; returns its failures. Takes the
    /// paths of `order` for `left`.
    std::optional<Failures> write(std::vector<Queued>& order, std::unordered_map<std::string, Status>& left);

    Apply apply_;
    std::vector<std::unique_ptr<Lane>> lanes_;
};
