/*
 * Moves file writes to a queue with one thread while the producer prepares the next chunk. write
 * counts a chunk as under way and posts it; writeOne writes it, lowers the count and returns the
 * emptied buffer through spare_. The first failure is kept, makes later chunks be skipped and is
 * rethrown to the producer by write or finish. The mutex guards the count, the spare buffers and
 * the flags shared by both threads.
 */
#include "verifier/BackgroundWriter.h"

namespace verifier {

// One thread: the queue runs the chunks strictly one after another.
BackgroundWriter::BackgroundWriter(AtomicFile& file) : file_(file), queue_("Seal writer", 1) {}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before finishing the queue, so that chunks still waiting are counted off without
        // being written.
        dropping_ = true;
    }
    queue_.finish();
}

void BackgroundWriter::write(std::string& chunk) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A fourth chunk waits until one of three is done. A failure also ends the wait, so the
        // producer learns of it here.
        written_.wait(lock, [this] { return underWay_ < kMaxQueued || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        ++underWay_;
    }
    queue_.post([this, queued = std::move(chunk)]() mutable { writeOne(queued); });
    // A moved-from string has unspecified content, so it is emptied explicitly in case no spare
    // buffer is available.
    chunk.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
        chunk.swap(spare_.front());
        spare_.pop_front();
    }
}

void BackgroundWriter::finish() {
    queue_.finish();
    if (failure_) std::rethrow_exception(failure_);
}

void BackgroundWriter::writeOne(std::string& chunk) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_ || dropping_) {
            --underWay_;
            written_.notify_all();
            return;
        }
    }
    std::exception_ptr failure;
    try {
        // Runs without the lock, so the producer can queue further chunks during a slow write.
        file_.write(chunk);
    } catch (...) {
        failure = std::current_exception();
    }
    chunk.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure)
        failure_ = failure;
    else
        spare_.push_back(std::move(chunk));
    --underWay_;
    written_.notify_all();
}

}  // namespace verifier
