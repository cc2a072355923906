#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>

/// Answer to one modification-time query, with the file's mode, which
/// comes with it at no cost.
struct EntryTime {
    bool queried = false;
    int error = 0;  // errno of a failed query
    timespec time{};
    mode_t mode = 0;  // st_mode
};

/// One name to query, relative to a directory, and where its answer goes.
struct TimeQuery {
    const char* name;
    EntryTime* answer;
};

/// Modification times (links followed) of many names in one directory.
///
/// A rescan is mostly status queries, and where system calls are dear (a
/// kernel that isolates page tables pays on every entry and exit) the calls
/// themselves cost more than the answers. Where the kernel offers io_uring,
/// the queries of a batch go to it in one call and its workers answer them
/// on every core; elsewhere (older kernels, or containers that refuse
/// io_uring) each name gets its own fstatat. Both ways give the same answers.
///
/// One object per thread: the ring is not shared.
class TimeQueries {
public:
    /// `batched` false: one fstatat per name whatever the kernel offers.
    explicit TimeQueries(bool batched = true);
    ~TimeQueries();
    TimeQueries(const TimeQueries&) = delete;
    TimeQueries& operator=(const TimeQueries&) = delete;

    /// Answers every query (each `answer` not yet queried): the time, or
    /// the errno of a failed query.
    void query(int directoryFd, const TimeQuery* queries, std::size_t count);

    /// Whether batches go to io_uring (false after the kernel refused it).
    bool batched() const { return ring_ != nullptr; }

private:
    struct Ring;
    /// Whether a batch went through; false leaves the unanswered queries
    /// (and the ring dropped) to the caller.
    bool queryBatch(int directoryFd, const TimeQuery* queries, std::size_t count);

    std::unique_ptr<Ring> ring_;
};
