#include "engine/TimeQueries.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Queries per submission; the completion queue is twice as large, so it
// never overflows while one batch is in flight.
constexpr unsigned kRingEntries = 256;
// Below this the hand-over to the kernel's workers costs more than the
// system calls it saves.
constexpr std::size_t kBatchFrom = 16;

void queryOne(int directoryFd, const TimeQuery& query) {
    struct stat info;
    if (::fstatat(directoryFd, query.name, &info, 0) == 0) {
        query.answer->time = info.st_mtim;
        query.answer->mode = info.st_mode;
        query.answer->error = 0;
    } else {
        query.answer->error = errno;
    }
    query.answer->queried = true;
}

}  // namespace

struct TimeQueries::Ring {
    io_uring ring{};
    bool setUp = false;
    std::vector<struct statx> answers = std::vector<struct statx>(kRingEntries);
    ~Ring() {
        if (setUp) io_uring_queue_exit(&ring);
    }
};

TimeQueries::TimeQueries(bool batched) {
    if (!batched) return;
    auto ring = std::make_unique<Ring>();
    ring->setUp = io_uring_queue_init(kRingEntries, &ring->ring, 0) == 0;
    if (!ring->setUp) return;
    // Kernels before 5.6 have rings without status queries.
    io_uring_probe* probe = io_uring_get_probe_ring(&ring->ring);
    const bool statusQueries = probe && io_uring_opcode_supported(probe, IORING_OP_STATX);
    if (probe) io_uring_free_probe(probe);
    if (statusQueries) ring_ = std::move(ring);
}

TimeQueries::~TimeQueries() = default;

void TimeQueries::query(int directoryFd, const TimeQuery* queries, std::size_t count) {
    for (std::size_t from = 0; from < count; from += kRingEntries) {
        const std::size_t batch = std::min<std::size_t>(count - from, kRingEntries);
        if (ring_ && count >= kBatchFrom && queryBatch(directoryFd, queries + from, batch)) continue;
        for (std::size_t i = from; i < from + batch; ++i) {
            if (!queries[i].answer->queried) queryOne(directoryFd, queries[i]);
        }
    }
}

bool TimeQueries::queryBatch(int directoryFd, const TimeQuery* queries, std::size_t count) {
    io_uring* ring = &ring_->ring;
    for (std::size_t i = 0; i < count; ++i) {
        // Never null: the ring is empty between batches and a batch fits it.
        io_uring_sqe* entry = io_uring_get_sqe(ring);
        io_uring_prep_statx(entry, directoryFd, queries[i].name, 0, STATX_MTIME | STATX_TYPE | STATX_MODE,
                            &ring_->answers[i]);
        io_uring_sqe_set_data64(entry, i);
    }
    std::size_t submitted = 0;
    bool refused = false;
    while (submitted < count && !refused) {
        const int result = io_uring_submit(ring);
        if (result > 0)
            submitted += static_cast<std::size_t>(result);
        else if (result != -EINTR)
            refused = true;
    }
    for (std::size_t reaped = 0; reaped < submitted;) {
        io_uring_cqe* done = nullptr;
        const int waited = io_uring_wait_cqe(ring, &done);
        if (waited == -EINTR || waited == -EAGAIN) continue;
        if (waited < 0) {
            // Queries in flight may still write their answers: the ring
            // and its buffers are left alone for good rather than freed.
            static_cast<void>(ring_.release());
            return false;
        }
        const std::size_t i = io_uring_cqe_get_data64(done);
        const int result = done->res;
        io_uring_cqe_seen(ring, done);
        ++reaped;
        if (result == -EAGAIN || result == -EINTR) continue;  // asked again one by one
        EntryTime& answer = *queries[i].answer;
        if (result == 0) {
            answer.time.tv_sec = ring_->answers[i].stx_mtime.tv_sec;
            answer.time.tv_nsec = ring_->answers[i].stx_mtime.tv_nsec;
            answer.mode = ring_->answers[i].stx_mode;
            answer.error = 0;
        } else {
            answer.error = -result;
        }
        answer.queried = true;
    }
    if (refused) {
        // A ring that stops taking work is given up (nothing of it is in
        // flight any more); what it did not answer is asked one by one.
        ring_.reset();
        return false;
    }
    // Answers of -EAGAIN or -EINTR are still open; the caller asks again.
    return std::all_of(queries, queries + count, [](const TimeQuery& q) { return q.answer->queried; });
}
