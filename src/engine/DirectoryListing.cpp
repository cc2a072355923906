#include "engine/DirectoryListing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/FileDescriptor.h"

namespace {

unsigned char typeOf(int directoryFd, const char* name, unsigned char listed) {
    if (listed != DT_UNKNOWN) return listed;
    struct stat info;
    if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(info.st_mode)) return DT_REG;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

// One batch of status queries in a directory.
struct TimeJob {
    int directoryFd = -1;
    DirectoryListing* listing = nullptr;
    const std::vector<size_t>* wanted = nullptr;
    size_t from = 0;
    size_t to = 0;
};

void queryTimes(const TimeJob& job, TimeQueries& queries) {
    std::vector<TimeQuery> batch;
    batch.reserve(job.to - job.from);
    for (size_t i = job.from; i < job.to; ++i) {
        const size_t index = (*job.wanted)[i];
        batch.push_back({job.listing->entries[index].name.data(), &job.listing->times[index]});
    }
    queries.query(job.directoryFd, batch.data(), batch.size());
}

}  // namespace

int readListing(DIR* dir, DirectoryListing& listing) {
    const int directoryFd = ::dirfd(dir);
    // Names are kept NUL-separated in one block: no allocation per name.
    std::vector<std::pair<size_t, unsigned char>> offsets;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        offsets.emplace_back(listing.names.size(), entry->d_type);
        listing.names.append(entry->d_name, std::strlen(entry->d_name) + 1);
    }
    listing.entries.reserve(offsets.size());
    // Sorted for lookups by name: no allocation per entry as a hash set has.
    listing.siblings.reserve(offsets.size());
    for (const auto& [offset, type] : offsets) {
        const std::string_view name(listing.names.data() + offset);
        listing.entries.push_back({name, typeOf(directoryFd, name.data(), type)});
        listing.siblings.emplace_back(name, listing.entries.size() - 1);
    }
    std::sort(listing.siblings.begin(), listing.siblings.end());
    listing.times.resize(listing.entries.size());
    return 0;
}

// Runs the second half of each large batch of queries while the calling
// thread runs the first.
class ListingTimes::Helper {
public:
    Helper() : worker_([this] { work(); }) {}
    ~Helper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void run(TimeJob mine, TimeJob theirs, TimeQueries& queries) {
        {
            std::lock_guard lock(mutex_);
            job_ = theirs;
            busy_ = true;
        }
        changed_.notify_all();
        queryTimes(mine, queries);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stopping_; });
            if (stopping_) return;
            const TimeJob job = job_;
            lock.unlock();
            queryTimes(job, queries_);
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    TimeJob job_;
    TimeQueries queries_;  // this thread's own
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

ListingTimes::ListingTimes(bool split) : split_(split) {}

ListingTimes::~ListingTimes() = default;

void ListingTimes::query(int directoryFd, DirectoryListing& listing,
                         const std::function<bool(std::string_view)>& timeWanted) {
    // Below this a second thread costs more in hand-over than it saves.
    constexpr size_t kSplitFrom = 64;
    std::vector<size_t> wanted;
    for (size_t index = 0; index < listing.entries.size(); ++index) {
        const unsigned char type = listing.entries[index].type;
        if ((type == DT_REG || type == DT_LNK) && timeWanted(listing.entries[index].name))
            wanted.push_back(index);
    }
    if (wanted.empty()) return;
    if (!queries_) queries_ = std::make_unique<TimeQueries>();
    TimeJob all{directoryFd, &listing, &wanted, 0, wanted.size()};
    if (!split_ || wanted.size() < kSplitFrom) {
        queryTimes(all, *queries_);
        return;
    }
    if (!helper_) helper_ = std::make_unique<Helper>();
    TimeJob first = all;
    TimeJob second = all;
    first.to = second.from = wanted.size() / 2;
    // The helper looks names up through a descriptor of its own: on a shared
    // one both threads would contend for its reference count on every query.
    const FileDescriptor own(::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.valid()) second.directoryFd = own.get();
    helper_->run(first, second, *queries_);
}
