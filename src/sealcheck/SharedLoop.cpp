/*
 * Shares a loop's items between the caller and one lasting helper thread through an atomic
 * counter. run publishes a Loop under mutex_, drains it alongside the helper, then withdraws it
 * and waits until the helper is idle.
 */
#include "sealcheck/SharedLoop.h"

#include <atomic>
#include <exception>

namespace sealcheck {

struct SharedLoop::Loop {
    Loop(size_t n, const std::function<void(size_t, bool)>& job) : count(n), work(job) {}
    size_t count;
    // A reference, like the Loop itself on run's stack: run must not return while the helper still
    // uses either.
    const std::function<void(size_t, bool)>& work;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // the first one, under mutex_
};

// helper_ is the last member declared, so the thread starts after the state it uses is
// initialised.
SharedLoop::SharedLoop() : helper_([this] { helperMain(); }) {}

SharedLoop::~SharedLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    helper_.join();
}

void SharedLoop::run(size_t count, const std::function<void(size_t, bool)>& work) {
    Loop loop{count, work};
    {
        std::lock_guard lock(mutex_);
        loop_ = &loop;
        ++generation_;
    }
    changed_.notify_all();
    drain(loop, false);
    {
        // Closed to the helper before waiting: a helper that never got to it
        // cannot start it now, and one that did is waited for.
        std::unique_lock lock(mutex_);
        loop_ = nullptr;
        changed_.wait(lock, [this] { return !helperBusy_; });
    }
    if (loop.error) std::rethrow_exception(loop.error);
}

void SharedLoop::drain(Loop& loop, bool onHelper) {
    for (;;) {
        // The atomic increment alone makes indexes unique.
        const size_t index = loop.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= loop.count || loop.failed.load(std::memory_order_relaxed)) return;
        try {
            loop.work(index, onHelper);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!loop.error) loop.error = std::current_exception();
            loop.failed = true;
        }
    }
}

void SharedLoop::helperMain() {
    unsigned long seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // The generation keeps the helper from rejoining a loop it has already drained while loop_
        // is still set.
        changed_.wait(lock, [&] { return stopping_ || (loop_ != nullptr && generation_ != seen); });
        if (stopping_) return;
        seen = generation_;
        Loop& loop = *loop_;
        helperBusy_ = true;
        // Released because drain locks mutex_ itself when an item throws.
        lock.unlock();
        drain(loop, true);
        lock.lock();
        helperBusy_ = false;
        changed_.notify_all();
    }
}

}  // namespace sealcheck
