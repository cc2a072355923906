#include "verifier/BackgroundWriter.h"

namespace verifier {

BackgroundWriter::BackgroundWriter(AtomicFile& file) : file_(file), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }
    stop();
}

void BackgroundWriter::write(std::string& chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kMaxQueued || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(std::move(chunk));
    chunk.clear();
    if (!spare_.empty()) {
        chunk.swap(spare_.front());
        spare_.pop_front();
    }
    changed_.notify_all();
}

void BackgroundWriter::finish() {
    stop();
    if (failure_) std::rethrow_exception(failure_);
}

void BackgroundWriter::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BackgroundWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;  // closing and nothing left
        std::string chunk = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        lock.unlock();
        try {
            file_.write(chunk);
        } catch (...) {
            lock.lock();
            failure_ = std::current_exception();
            queue_.clear();
            changed_.notify_all();
            return;
        }
        chunk.clear();
        lock.lock();
        spare_.push_back(std::move(chunk));
    }
}

}  // namespace verifier
