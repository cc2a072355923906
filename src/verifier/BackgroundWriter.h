#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "core/AtomicFile.h"

namespace verifier {

/// Writes chunks to an AtomicFile on a second thread, so that producing the
/// next chunk overlaps with writing the last one. Chunks are written in the
/// order given. At most a few chunks wait at a time (bounded memory).
class BackgroundWriter {
public:
    explicit BackgroundWriter(AtomicFile& file);
    /// Stops the thread; chunks not yet written are dropped.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    /// Queues `chunk` and hands back an empty buffer in its place (one
    /// already written, so its memory is reused rather than faulted in anew).
    /// Blocks while the queue is full. Rethrows a failure of an earlier write.
    void write(std::string& chunk);
    /// Waits until every chunk is written; rethrows a write failure.
    void finish();

private:
    static constexpr size_t kMaxQueued = 3;

    void run();
    void stop();

    AtomicFile& file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::deque<std::string> spare_;  // written buffers, emptied, for reuse
    bool closing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace verifier
