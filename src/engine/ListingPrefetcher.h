#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/DirectoryListing.h"

/// Opens and lists the subdirectories a walk enters next, with the times it
/// wants, on two threads of its own while the walk visits what it already
/// has: the listing and status queries of the next directories overlap the
/// visits of the one before, and each other. Requests are started in the
/// order they were made.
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
        timespec modified{};
    };
    struct Request;

    explicit ListingPrefetcher(std::function<bool(std::string_view)> timeWanted);
    ~ListingPrefetcher();
    ListingPrefetcher(const ListingPrefetcher&) = delete;
    ListingPrefetcher& operator=(const ListingPrefetcher&) = delete;

    /// Starts preparing the subdirectory `name` of `parentFd`, which must
    /// stay open until the request is taken.
    std::shared_ptr<Request> request(int parentFd, std::string name);
    /// Waits for the request to be served. nullptr when the subdirectory
    /// could not be opened or read: the walk tries again itself and meets
    /// the failure there, as it stands then.
    std::unique_ptr<Prepared> take(const std::shared_ptr<Request>& request);

private:
    void work();
    std::unique_ptr<Prepared> prepare(const Request& request, ListingTimes& times);

    const std::function<bool(std::string_view)> timeWanted_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Request>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;  // last: started once everything above exists
};
