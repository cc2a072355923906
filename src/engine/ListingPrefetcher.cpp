#include "engine/ListingPrefetcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <utility>

struct ListingPrefetcher::Request {
    int parentFd = -1;
    std::string name;
    // Set once, by the task that serves the request; its requester alone waits.
    std::promise<std::unique_ptr<Prepared>> prepared;
    std::future<std::unique_ptr<Prepared>> taken = prepared.get_future();
};

ListingPrefetcher::ListingPrefetcher(std::function<bool(std::string_view)> timeWanted)
    : timeWanted_(std::move(timeWanted)), queue_("listing read-ahead") {}

// The queue's finish() runs what is still queued: a request is always
// served, since its requester waits for it before closing the parent.
ListingPrefetcher::~ListingPrefetcher() { queue_.finish(); }

std::shared_ptr<ListingPrefetcher::Request> ListingPrefetcher::request(int parentFd, std::string name) {
    auto request = std::make_shared<Request>();
    request->parentFd = parentFd;
    request->name = std::move(name);
    queue_.post([this, request] {
        std::unique_ptr<Prepared> prepared;
        try {
            prepared = prepare(*request);
        } catch (...) {
            // Out of memory, say: the walk reads the directory itself.
        }
        request->prepared.set_value(std::move(prepared));
    });
    return request;
}

std::unique_ptr<ListingPrefetcher::Prepared> ListingPrefetcher::take(
    const std::shared_ptr<Request>& request) {
    return request->taken.get();
}

std::unique_ptr<ListingPrefetcher::Prepared> ListingPrefetcher::prepare(const Request& request) const {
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
    prepared->changed = info.st_ctim;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &prepared->readAt);
    prepared->listing = std::make_unique<DirectoryListing>();
    if (readListing(prepared->dir.get(), *prepared->listing) != 0) return nullptr;
    if (timeWanted_) queryStatuses(fd, *prepared->listing, timeWanted_);
    return prepared;
}
