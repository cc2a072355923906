#include "desktop/TagWriter.h"

#include <exception>
#include <memory>
#include <utility>

TagWriter::TagWriter(Apply apply) : apply_(std::move(apply)) {}

TagWriter::~TagWriter() { flush(); }

void TagWriter::post(const std::filesystem::path& file, Status status) {
    Queued queued{file.native(), status};  // copied before the lock is taken
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queued_ < kMaxQueued; });
    if (filling_.empty()) filling_.reserve(kBatch);
    filling_.push_back(std::move(queued));
    ++queued_;
    if (filling_.size() == kBatch) handOn(lock);
}

std::optional<TagWriter::Failures> TagWriter::flush() {
    {
        std::unique_lock lock(mutex_);
        if (!filling_.empty()) handOn(lock);
    }
    // What this writer left on the files is not known past a flush: the next
    // scan comes much later, and anyone may have changed them by then.
    thread_.post([this] { std::unordered_set<std::string>().swap(leftYellow_); });
    thread_.drain();
    std::lock_guard lock(mutex_);
    return std::exchange(failures_, std::nullopt);
}

void TagWriter::handOn(std::unique_lock<std::mutex>& /*lock*/) {
    // Shared, because a task must be copyable; the thread is its one user.
    auto batch = std::make_shared<Batch>(std::exchange(filling_, {}));
    thread_.post([this, batch] { write(*batch); });
}

void TagWriter::write(Batch& batch) {
    std::optional<Failures> failures;
    for (auto& [file, status] : batch) {
        const auto earlier = leftYellow_.find(file);
        const bool wasLeft = earlier != leftYellow_.end();
        bool changed = false;
        try {
            changed = apply_(file, status, wasLeft ? std::optional(Status::Pending) : std::nullopt);
        } catch (const std::exception& error) {
            if (!failures) failures = Failures{error.what(), 0};
            ++failures->count;
        }
        // Only a Yellow is replaced within a scan or a verification (by the
        // seal that arrives, by the verdict); remembering the other tags
        // would cost every file of a first scan an entry that is never used.
        if (changed && status == Status::Pending) {
            if (!wasLeft) leftYellow_.insert(std::move(file));
        } else if (wasLeft) {
            leftYellow_.erase(earlier);  // its tag is not known any more, or not worth keeping
        }
    }
    std::lock_guard lock(mutex_);
    queued_ -= batch.size();
    if (failures) {
        if (!failures_) failures_ = Failures{failures->first, 0};
        failures_->count += failures->count;
    }
    room_.notify_all();
}
