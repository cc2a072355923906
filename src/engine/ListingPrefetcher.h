#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/WorkQueue.h"
#include "engine/DirectoryListing.h"

/// Opens and lists the subdirectories a walk enters next, with the statuses
/// it wants, on a work queue of its own while the walk visits what it
/// already has: the reading of the next directories overlaps the visits of
/// the one before, and each other. Requests are started in the order they
/// were made.
///
/// Owned by one walk, on the walk's thread. Its threads end with it, once
/// every request made has been served; the walk takes every request before
/// closing the directory it names a subdirectory of.
class ListingPrefetcher {
public:
    /// A subdirectory made ready for its walk.
    struct Prepared {
        DirHandle dir;
        std::unique_ptr<DirectoryListing> listing;
        /// Of the directory opened, before it was read: the walk takes the
        /// listing only if its name still leads there, unchanged, when its
        /// turn comes.
        dev_t device = 0;
        ino_t inode = 0;
        timespec changed{};
        /// The coarse clock when the reading began (CLOCK_REALTIME_COARSE,
        /// the clock the kernel stamps changes with).
        timespec readAt{};
    };
    struct Request;

    explicit ListingPrefetcher(std::function<bool(std::string_view)> timeWanted);
    ~ListingPrefetcher();
    ListingPrefetcher(const ListingPrefetcher&) = delete;
    ListingPrefetcher& operator=(const ListingPrefetcher&) = delete;

    /// How many requests are worth having in flight at once: one per thread.
    std::size_t depth() const { return queue_.threadLimit(); }

    /// Starts preparing the subdirectory `name` of `parentFd`, which must
    /// stay open until the request is taken.
    std::shared_ptr<Request> request(int parentFd, std::string name);
    /// Waits for the request to be served; once for each request. nullptr
    /// when the subdirectory could not be opened or read: the walk tries
    /// again itself and meets the failure there, as it stands then.
    std::unique_ptr<Prepared> take(const std::shared_ptr<Request>& request);

private:
    std::unique_ptr<Prepared> prepare(const Request& request) const;

    const std::function<bool(std::string_view)> timeWanted_;
    WorkQueue queue_;  // last: its tasks use everything above
};
