#pragma once

#include <cstddef>
#include <functional>

/// How a parallelFor may spread its items.
struct LoopSpread {
    /// The most threads, the caller's included; 0 means threadBudget().
    std::size_t maxThreads = 0;
    /// Fewest items worth a helper thread: a loop of fewer items than twice
    /// this runs on the caller alone, so that short loops pay no hand-over.
    std::size_t itemsPerHelper = 1;
};

/// Calls work(index, slot) once for every index below `count`, on the calling
/// thread and on helpers of one pool the whole process shares, each taking
/// the next index nobody has taken, and returns when every call has returned.
///
/// `slot` names the thread within this loop: 0 for the caller, 1 up to
/// loopSlots(spread) - 1 for helpers, each held by one thread at a time, so
/// that work may keep per-slot state (a descriptor, a buffer) without a lock.
///
/// The caller never waits for a helper to start: on a busy machine, or when
/// called from a task of the pool itself, it simply does more of the items;
/// so a loop inside a loop cannot deadlock. When a call throws, items not yet
/// taken are skipped and the first exception is rethrown here once the
/// running calls are done.
void parallelFor(std::size_t count, const std::function<void(std::size_t index, std::size_t slot)>& work,
                 LoopSpread spread = {});

/// One more than the largest slot parallelFor(.., spread) hands out.
std::size_t loopSlots(LoopSpread spread = {});
