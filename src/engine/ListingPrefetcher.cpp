#include "engine/ListingPrefetcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

struct ListingPrefetcher::Request {
    int parentFd = -1;
    std::string name;
    bool done = false;
    std::unique_ptr<Prepared> prepared;
};

ListingPrefetcher::ListingPrefetcher(std::function<bool(std::string_view)> timeWanted)
    : timeWanted_(std::move(timeWanted)) {
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { work(); });
}

ListingPrefetcher::~ListingPrefetcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

std::shared_ptr<ListingPrefetcher::Request> ListingPrefetcher::request(int parentFd, std::string name) {
    auto request = std::make_shared<Request>();
    request->parentFd = parentFd;
    request->name = std::move(name);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(request);
    }
    changed_.notify_all();
    return request;
}

std::unique_ptr<ListingPrefetcher::Prepared> ListingPrefetcher::take(
    const std::shared_ptr<Request>& request) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return request->done; });
    return std::move(request->prepared);
}

void ListingPrefetcher::work() {
    // Each thread's own queries; for the kernel's workers to spread.
    ListingTimes times(false);
    std::unique_lock lock(mutex_);
    for (;;) {
        // Requests still queued at the end are served all the same: their
        // requesters wait for them before closing the parent directory.
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::shared_ptr<Request> request = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::unique_ptr<Prepared> prepared = prepare(*request, times);
        lock.lock();
        request->prepared = std::move(prepared);
        request->done = true;
        changed_.notify_all();
    }
}

std::unique_ptr<ListingPrefetcher::Prepared> ListingPrefetcher::prepare(const Request& request,
                                                                        ListingTimes& times) {
    const int fd =
        ::openat(request.parentFd, request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto prepared = std::make_unique<Prepared>();
    prepared->dir.reset(::fdopendir(fd));
    if (!prepared->dir) {
        ::close(fd);
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) return nullptr;
    prepared->device = info.st_dev;
    prepared->inode = info.st_ino;
    prepared->modified = info.st_mtim;
    prepared->listing = std::make_unique<DirectoryListing>();
    if (readListing(prepared->dir.get(), *prepared->listing) != 0) return nullptr;
    if (timeWanted_) times.query(fd, *prepared->listing, timeWanted_);
    return prepared;
}
