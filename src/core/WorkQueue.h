#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// Runs posted tasks on up to `threads` threads of its own, taking them in
/// the order posted; with one thread, strictly one after another. Threads
/// are started as tasks arrive (never more than are needed to run the queued
/// tasks at once) and live until finish(). The object is the tasks' one owner
/// and ends them: nothing it runs outlives it.
///
/// Every background thread of the program belongs to a WorkQueue, a
/// parallelFor (which uses one), or a documented owner of its own.
class WorkQueue {
public:
    /// A task that escapes with an exception: written to standard error as
    /// "<name>: <what>" and dropped. `threads` of 0 means threadBudget().
    explicit WorkQueue(const char* name, std::size_t threads = 0);
    /// finish().
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    /// Queues `task`; ignored after finish(). Thread-safe, also from a task.
    void post(std::function<void()> task);
    /// Waits until every task posted so far has run (tasks they post
    /// included). Must not be called from a task.
    void drain();
    /// Runs what is queued, then ends the threads; later posts are ignored.
    /// Idempotent; must not be called from a task.
    void finish();
    /// The most threads it runs tasks on.
    std::size_t threadLimit() const { return limit_; }

private:
    void run();

    const char* const name_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable wake_;     // a task was queued, or finish() began
    std::condition_variable settled_;  // a task ended
    std::deque<std::function<void()>> tasks_;
    std::size_t idle_ = 0;     // threads waiting for a task
    std::size_t running_ = 0;  // tasks being run
    bool finishing_ = false;
    std::vector<std::thread> threads_;
};
