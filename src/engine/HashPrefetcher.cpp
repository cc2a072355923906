#include "engine/HashPrefetcher.h"

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

HashPrefetcher::HashPrefetcher() : worker_([this] { work(); }) {}

HashPrefetcher::~HashPrefetcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void HashPrefetcher::offer(std::shared_ptr<const FileDescriptor> directory, std::vector<std::string> files) {
    {
        std::lock_guard lock(mutex_);
        // Appended, never replaced: a file offered earlier (in a directory
        // the scan returns to) may still be taken, so it must be hashed.
        for (std::string& file : files) {
            if (results_.try_emplace(file).second) queue_.push_back({std::move(file), directory});
        }
    }
    changed_.notify_all();
}

std::optional<StableHash> HashPrefetcher::take(const std::string& file, const timespec& modificationTime) {
    std::unique_lock lock(mutex_);
    auto found = results_.find(file);
    if (found == results_.end()) return std::nullopt;
    if (found->second.stage == Stage::Queued) {
        // Not started: the scan hashes it now, rather than wait. Its place
        // in the queue is dropped here when it is at the front (as it is
        // when the scan goes through its files in order), else by work().
        results_.erase(found);
        if (!queue_.empty() && queue_.front().file == file) queue_.pop_front();
        changed_.notify_all();  // drain() may be waiting for it
        return std::nullopt;
    }
    changed_.wait(lock, [&] { return found->second.stage == Stage::Done; });
    Result result = std::move(found->second);
    results_.erase(found);
    if (result.failed) return std::nullopt;
    if (result.hashed.outcome == StableHash::Outcome::Hashed &&
        !sameTime(result.hashed.status.modified, modificationTime)) {
        return std::nullopt;
    }
    return std::move(result.hashed);
}

void HashPrefetcher::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] {
        for (const auto& [file, result] : results_)
            if (result.stage != Stage::Done) return false;
        return true;
    });
}

void HashPrefetcher::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        // From the back: the scan takes its files from the front.
        const Offered offered = std::move(queue_.back());
        queue_.pop_back();
        auto slot = results_.find(offered.file);
        if (slot == results_.end() || slot->second.stage != Stage::Queued) continue;  // the scan's now
        slot->second.stage = Stage::Hashing;
        lock.unlock();

        const std::string& file = offered.file;
        Result result;
        try {
            // The scan hashes other files meanwhile: both cores are busy.
            constexpr auto reads = CryptUtil::LargeFileReads::Inline;
            if (offered.directory && offered.directory->valid()) {
                const char* name = file.c_str() + file.rfind('/') + 1;
                result.hashed = hashStableFileAt(offered.directory->get(), name, file, nullptr, reads);
            } else {
                result.hashed = hashStableFile(file, nullptr, reads);
            }
        } catch (...) {
            result.failed = true;  // the scan hashes it itself and meets the error there
        }
        result.stage = Stage::Done;

        lock.lock();
        // Still there: only take() removes a result, and not while it is hashed.
        results_.find(file)->second = std::move(result);
        changed_.notify_all();
    }
}
