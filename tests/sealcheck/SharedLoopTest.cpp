#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sealcheck/SharedLoop.h"

TEST(SharedLoop, RunsEveryItemOnceOnEitherThreadAndRethrowsTheFirstFailure) {
    sealcheck::SharedLoop threads;
    for (size_t count : {0u, 1u, 1000u}) {
        std::vector<std::atomic<int>> calls(count);
        threads.run(count, [&](size_t index, bool) { ++calls[index]; });
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "item " << i << " of " << count;
    }

    // Items take a while, so that one thread cannot have taken them all
    // before the other's failure is seen, however late that thread runs.
    std::atomic<size_t> ran{0};
    EXPECT_THROW(threads.run(10'000,
                             [&](size_t index, bool) {
                                 ++ran;
                                 if (index == 3) throw std::runtime_error("item 3");
                                 std::this_thread::sleep_for(std::chrono::microseconds(100));
                             }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 10'000u);  // what was not taken yet is skipped

    // The helper serves the next loop after a failed one.
    std::atomic<size_t> sum{0};
    threads.run(100, [&](size_t index, bool) { sum += index; });
    EXPECT_EQ(sum.load(), 4950u);
}
