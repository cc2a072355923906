#include "desktop/TagWriter.h"

#include <exception>
#include <utility>

TagWriter::TagWriter(Apply apply) : apply_(std::move(apply)), thread_([this] { run(); }) {}

TagWriter::~TagWriter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TagWriter::post(const std::filesystem::path& file, Status status) {
    std::unique_lock lock(mutex_);
    auto [queued, added] = wanted_.try_emplace(file.native(), status);
    if (!added) {
        queued->second = status;
        return;
    }
    changed_.wait(lock, [this] { return order_.size() < kMaxQueued; });
    order_.push_back(file.native());
    changed_.notify_all();
}

std::optional<TagWriter::Failures> TagWriter::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return order_.empty() && !writing_; });
    return std::exchange(failures_, std::nullopt);
}

void TagWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || !order_.empty(); });
        if (order_.empty()) return;  // ending, with everything written
        std::string file = std::move(order_.front());
        order_.pop_front();
        auto queued = wanted_.find(file);
        const Status status = queued->second;
        wanted_.erase(queued);
        writing_ = true;
        changed_.notify_all();  // room in the queue
        lock.unlock();
        std::optional<std::string> failure;
        try {
            apply_(file, status);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        lock.lock();
        writing_ = false;
        if (failure) {
            if (!failures_) failures_ = Failures{*failure, 0};
            ++failures_->count;
        }
        if (order_.empty()) changed_.notify_all();  // flush() may be waiting
    }
}
