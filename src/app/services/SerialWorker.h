#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

/// Runs tasks one after another, in the order posted, on one thread of its
/// own that lives as long as the object: for calls that block (the keyring)
/// whose order matters, and for work that a long-lived thread must do.
class SerialWorker {
public:
    SerialWorker();
    /// finish().
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    /// Queues `task`; ignored after finish(). A task must not throw: an
    /// exception that escapes it is written to standard error and dropped.
    void post(std::function<void()> task);
    /// Runs what is queued, then ends the thread; later posts are ignored.
    /// Must not be called from a task.
    void finish();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool finishing_ = false;
    std::thread thread_;  // last: starts after the members it uses
};
