#include "core/ParallelLoop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "core/ThreadBudget.h"
#include "core/WorkQueue.h"

namespace {

/// The helpers of every loop: threadBudget() - 1 threads, started as loops
/// need them and ended at the program's exit.
WorkQueue& helperPool() {
    static WorkQueue pool("parallelFor", std::max<std::size_t>(threadBudget(), 2) - 1);
    return pool;
}

/// One loop's state, shared with the helper tasks posted for it, which may
/// start after the loop has ended.
struct Loop {
    Loop(std::size_t n, const std::function<void(std::size_t, std::size_t)>& job) : count(n), work(job) {}

    const std::size_t count;
    const std::function<void(std::size_t, std::size_t)>& work;  // valid while open
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable helpersDone;
    bool open = true;           // helpers may still join
    std::size_t nextSlot = 1;   // under mutex
    std::size_t helpersIn = 0;  // helpers that joined and have not left
    std::exception_ptr error;   // the first one, under mutex

    void drain(std::size_t slot) {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) return;
            try {
                work(index, slot);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
                failed = true;
            }
        }
    }
};

std::size_t threadsFor(LoopSpread spread) {
    return spread.maxThreads == 0 ? threadBudget() : spread.maxThreads;
}

}  // namespace

std::size_t loopSlots(LoopSpread spread) {
    return std::min(threadsFor(spread), helperPool().threadLimit() + 1);
}

void parallelFor(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work,
                 LoopSpread spread) {
    const std::size_t perHelper = std::max<std::size_t>(spread.itemsPerHelper, 1);
    const std::size_t shares = count / perHelper;  // a share for the caller, the rest for helpers
    const std::size_t helpers = shares == 0 ? 0 : std::min(loopSlots(spread) - 1, shares - 1);
    auto loop = std::make_shared<Loop>(count, work);
    for (std::size_t k = 0; k < helpers; ++k) {
        helperPool().post([loop] {
            std::size_t slot = 0;
            {
                std::lock_guard lock(loop->mutex);
                if (!loop->open) return;  // the caller was quicker
                slot = loop->nextSlot++;
                ++loop->helpersIn;
            }
            loop->drain(slot);
            std::lock_guard lock(loop->mutex);
            if (--loop->helpersIn == 0) loop->helpersDone.notify_all();
        });
    }
    loop->drain(0);
    {
        // Closed before waiting: a helper that has not joined yet cannot now,
        // and one that has is waited for.
        std::unique_lock lock(loop->mutex);
        loop->open = false;
        loop->helpersDone.wait(lock, [&] { return loop->helpersIn == 0; });
    }
    if (loop->error) std::rethrow_exception(loop->error);
}
