/*
 * Runs posted tasks in order on one thread: post() appends under the mutex and wakes run(), which
 * calls each task with the mutex released, so that a task may itself post.
 */
#include "app/services/SerialWorker.h"

#include <exception>
#include <iostream>

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() { finish(); }

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialWorker::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    // The destructor comes here again after an explicit finish(); the thread is then no longer
    // joinable.
    if (thread_.joinable()) thread_.join();
}

void SerialWorker::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return finishing_ || !tasks_.empty(); });
            // Tests the queue, not finishing_, so that tasks queued before finish() still run.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& error) {
            std::cerr << "sigilvault: a background task failed: " << error.what() << "\n";
        }
    }
}
