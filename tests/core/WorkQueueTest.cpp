/*
 * Covers a queue that runs posted tasks on a limited number of threads: their order, how many run
 * at once, and what drain, finish and the destructor wait for. Tasks capture locals of the test by
 * reference, so each test either declares those before the queue or drains it before they go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/WorkQueue.h"
#include "support/OutputCapture.h"
#include "support/TestSupport.h"

namespace {

TEST(WorkQueueTest, OneThreadRunsTasksInTheOrderPosted) {
    // Needs no lock: a single thread appends, and the vector is read after the queue is destroyed.
    std::vector<int> order;
    {
        WorkQueue queue("test", 1);
        for (int k = 0; k < 200; ++k) queue.post([&order, k] { order.push_back(k); });
    }  // the destructor runs what is queued
    ASSERT_EQ(order.size(), 200u);
    for (int k = 0; k < 200; ++k) EXPECT_EQ(order[k], k);
}

TEST(WorkQueueTest, RunsTasksAtOnceUpToItsLimitAndNoMore) {
    constexpr int kLimit = 3;
    WorkQueue queue("test", kLimit);
    std::mutex mutex;
    int running = 0;
    int most = 0;
    for (int k = 0; k < 12; ++k) {
        queue.post([&] {
            {
                std::lock_guard lock(mutex);
                most = std::max(most, ++running);
            }
            // The sleep makes tasks overlap so that the limit is reached. The lock is released
            // first, or they would run one at a time.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(mutex);
            --running;
        });
    }
    queue.drain();
    EXPECT_EQ(most, kLimit);
    EXPECT_EQ(queue.threadLimit(), static_cast<std::size_t>(kLimit));
}

TEST(WorkQueueTest, DrainWaitsForTasksThatTasksPost) {
    WorkQueue queue("test", 2);
    std::atomic<int> done{0};
    // The inner task is posted while the outer one runs, so a drain that waited only for tasks
    // posted before it could return with a count of 1.
    queue.post([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.post([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++done;
        });
        ++done;
    });
    queue.drain();
    EXPECT_EQ(done.load(), 2);
}

TEST(WorkQueueTest, AThrowingTaskIsReportedAndTheOthersRun) {
    testsupport::ScratchDir scratch;
    testsupport::OutputCapture errors(STDERR_FILENO, scratch / "stderr");
    std::atomic<int> done{0};
    {
        // The inner scope ends the queue, so both tasks have run before the captured text is read.
        WorkQueue queue("the queue", 1);
        queue.post([] { throw std::runtime_error("it broke"); });
        queue.post([&] { ++done; });
    }
    EXPECT_EQ(done.load(), 1);
    const std::string text = errors.text();
    errors.restore();
    EXPECT_NE(text.find("the queue: it broke"), std::string::npos) << text;
}

TEST(WorkQueueTest, PostsAfterFinishAreIgnored) {
    std::atomic<int> done{0};
    WorkQueue queue("test", 1);
    queue.post([&] { ++done; });
    queue.finish();
    queue.post([&] { ++done; });
    queue.finish();
    EXPECT_EQ(done.load(), 1);
}

}  // namespace
