#include "engine/HashPrefetcher.h"

#include <algorithm>

#include "core/ThreadBudget.h"

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::size_t helpersFor(std::size_t threads) {
    return threads != 0 ? threads : std::max<std::size_t>(threadBudget(), 2) - 1;
}

}  // namespace

HashPrefetcher::HashPrefetcher(std::size_t threads) : threads_("hash read-ahead", helpersFor(threads)) {}

HashPrefetcher::~HashPrefetcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;  // the tasks still queued return at once
    }
    threads_.finish();
}

void HashPrefetcher::offer(std::shared_ptr<const FileDescriptor> directory, std::vector<std::string> files) {
    size_t added = 0;
    {
        std::lock_guard lock(mutex_);
        // Appended, never replaced: a file offered earlier (in a directory
        // the scan returns to) may still be taken, so it must be hashed.
        for (std::string& file : files) {
            if (!results_.try_emplace(file).second) continue;
            queue_.push_back({std::move(file), directory});
            ++added;
        }
    }
    // One task per thread that may take part, each hashing until none is left.
    for (size_t i = 0; i < std::min(added, threads_.threadLimit()); ++i)
        threads_.post([this] { hashQueued(); });
}

std::optional<StableHash> HashPrefetcher::take(const std::string& file, const timespec& modificationTime) {
    std::unique_lock lock(mutex_);
    auto found = results_.find(file);
    if (found == results_.end()) return std::nullopt;
    if (found->second.stage == Stage::Queued) {
        // Not started: the scan hashes it now, rather than wait. Its place
        // in the queue is dropped here when it is at the front (as it is
        // when the scan goes through its files in order), else by claimLast().
        results_.erase(found);
        if (!queue_.empty() && queue_.front().file == file) queue_.pop_front();
        return std::nullopt;
    }
    awaited_ = &file;
    done_.wait(lock, [&] { return found->second.stage == Stage::Done; });
    awaited_ = nullptr;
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
    draining_ = true;
    done_.wait(lock, [this] {
        return std::all_of(results_.begin(), results_.end(),
                           [](const auto& result) { return result.second.stage == Stage::Done; });
    });
    draining_ = false;
}

void HashPrefetcher::hashQueued() {
    std::unique_lock lock(mutex_);
    // A file's result is stored and the next file claimed in one hold of
    // the lock, which all the threads contend for.
    for (Offered offered; claimLast(offered);) {
        lock.unlock();
        Result result = hash(offered);
        lock.lock();
        // Still there: only take() removes a result, and not while it is hashed.
        results_.find(offered.file)->second = std::move(result);
        // Woken only for the file it waits for: with many threads hashing, a
        // wake-up for every file would cost the scan more than the waiting.
        if (draining_ || (awaited_ != nullptr && *awaited_ == offered.file)) done_.notify_one();
    }
}

bool HashPrefetcher::claimLast(Offered& offered) {
    for (;;) {
        if (stopping_ || queue_.empty()) return false;
        // From the back: the scan takes its files from the front.
        offered = std::move(queue_.back());
        queue_.pop_back();
        auto slot = results_.find(offered.file);
        if (slot != results_.end() && slot->second.stage == Stage::Queued) {
            slot->second.stage = Stage::Hashing;
            return true;
        }
        // The scan's now: on to the next one.
    }
}

HashPrefetcher::Result HashPrefetcher::hash(const Offered& offered) {
    const std::string& file = offered.file;
    Result result;
    try {
        // The scan and the other threads hash meanwhile: every core is busy.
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
    return result;
}
