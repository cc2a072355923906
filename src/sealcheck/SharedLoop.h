#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace sealcheck {

/// Runs the items of a loop on the calling thread and one helper thread,
/// each taking the next item nobody has taken. The calling thread never
/// waits for the helper to start: on a busy machine, where the helper may be
/// scheduled late, the calling thread simply does more of the items. One
/// helper serves every loop of the object's life.
class SharedLoop {
public:
    SharedLoop();
    ~SharedLoop();
    SharedLoop(const SharedLoop&) = delete;
    SharedLoop& operator=(const SharedLoop&) = delete;

    /// Calls work(index, onHelper) once for every index below `count`, on
    /// this thread (onHelper false) or on the helper (true), and returns when
    /// every call has returned. When a call throws, items not yet taken are
    /// skipped and the first exception is rethrown here once the running
    /// calls are done. Not reentrant: one loop at a time.
    void run(size_t count, const std::function<void(size_t index, bool onHelper)>& work);

private:
    struct Loop;
    void helperMain();
    void drain(Loop& loop, bool onHelper);

    std::mutex mutex_;
    std::condition_variable changed_;
    Loop* loop_ = nullptr;  // the loop the helper may join, while it may
    unsigned long generation_ = 0;
    bool helperBusy_ = false;
    bool stopping_ = false;
    std::thread helper_;
};

}  // namespace sealcheck
