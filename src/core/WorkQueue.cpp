/*
 * Runs queued tasks on threads started on demand. post() appends under mutex_; run(), the loop of
 * each thread, takes the front task and releases the lock while it executes. drain() waits until
 * nothing is queued or running, whereas finish() lets the threads empty the queue and joins them.
 */
#include "core/WorkQueue.h"

#include <exception>
#include <iostream>

#include "core/ThreadBudget.h"

WorkQueue::WorkQueue(const char* name, std::size_t threads)
    : name_(name), limit_(threads == 0 ? threadBudget() : threads) {}

WorkQueue::~WorkQueue() { finish(); }

void WorkQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_) return;
        tasks_.push_back(std::move(task));
        // A new thread only when no idle one will take this task.
        if (idle_ < tasks_.size() && threads_.size() < limit_) {
            // A notified thread counts as idle until it has the lock again, so idle_ is weighed
            // against the whole queue: one idle thread and two tasks start another.
            threads_.emplace_back([this] { run(); });
            return;
        }
    }
    wake_.notify_one();
}

void WorkQueue::drain() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

void WorkQueue::finish() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        // Joined outside the lock, which run() needs to end; a repeated call finds no threads
        // here.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void WorkQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return finishing_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;  // finishing, and nothing left to run
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Counted before unlocking, so drain() cannot miss a task that has just left the queue.
        ++running_;
        lock.unlock();
        try {
            task();
        } catch (const std::exception& error) {
            std::cerr << name_ << ": " << error.what() << '\n';
        } catch (...) {
            std::cerr << name_ << ": unknown exception\n";
        }
        task = nullptr;  // its captures end outside the lock, before drain() returns
        lock.lock();
        --running_;
        settled_.notify_all();
    }
}
