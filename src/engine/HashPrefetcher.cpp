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
    changed_.wait(lock, [&] { return found->second.done; });
    Result result = std::move(found->second);
    results_.erase(found);
    if (result.failed) return std::nullopt;
    if (result.hashed.outcome == StableHash::Outcome::Hashed &&
        !sameTime(result.hashed.status.modified, modificationTime)) {
        return std::nullopt;
    }
    return std::move(result.hashed);
}

void HashPrefetcher::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const Offered offered = std::move(queue_.front());
        queue_.pop_front();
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
        result.done = true;

        lock.lock();
        if (auto slot = results_.find(file); slot != results_.end()) slot->second = std::move(result);
        changed_.notify_all();
    }
}
