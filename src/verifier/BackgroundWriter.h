#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "core/AtomicFile.h"
#include "core/WorkQueue.h"

namespace verifier {

/// Writes chunks to an AtomicFile on a one-thread WorkQueue of its own, so
/// that producing the next chunk overlaps with writing the last one. Chunks
/// are written in the order given. At most three chunks wait or are being
/// written at a time (bounded memory). One producer thread.
class BackgroundWriter {
public:
    explicit BackgroundWriter(AtomicFile& file);
    /// Ends the thread; chunks not yet written are dropped.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    /// Queues `chunk` and hands back an empty buffer in its place (one
    /// already written, so its memory is reused rather than faulted in anew).
    /// Blocks while three chunks are under way. Rethrows a failure of an
    /// earlier write.
    void write(std::string& chunk);
    /// Waits until every chunk is written; rethrows a write failure.
    void finish();

private:
    static constexpr size_t kMaxQueued = 3;

    void writeOne(std::string& chunk);

    AtomicFile& file_;
    std::mutex mutex_;
    std::condition_variable written_;  // a chunk left the queue
    size_t underWay_ = 0;              // chunks posted and not yet written
    std::deque<std::string> spare_;    // written buffers, emptied, for reuse
    bool dropping_ = false;            // the destructor runs: skip what is queued
    std::exception_ptr failure_;
    // Last: its task uses the members above, so it ends before them.
    WorkQueue queue_;
};

}  // namespace verifier
