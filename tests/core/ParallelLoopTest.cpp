/*
 * Exercises parallelFor, which calls a body with an item's index and a slot number, spread over
 * threads as a LoopSpread allows. Bodies may run at the same time, so they record what they see in
 * atomics or under a mutex, and the tests judge it after the loop has returned. Short sleeps in
 * the bodies keep threads busy long enough to overlap. Slot counts are taken from loopSlots, since
 * a machine may provide fewer than the spread asks for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/ParallelLoop.h"

namespace {

TEST(ParallelLoopTest, CallsEveryIndexOnceWithSlotsInRange) {
    for (const std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
        const LoopSpread spread{4, 1};
        // One counter per index, starting at zero; with a count of 0 there are none, and any call
        // at all would be out of range.
        std::vector<std::atomic<int>> calls(count);
        std::mutex mutex;
        std::set<std::size_t> slots;
        parallelFor(
            count,
            [&](std::size_t index, std::size_t slot) {
                ++calls[index];
                // The counters are atomic and need no lock, but inserting into the set from
                // several threads does.
                std::lock_guard lock(mutex);
                slots.insert(slot);
            },
            spread);
        for (std::size_t k = 0; k < count; ++k)
            EXPECT_EQ(calls[k].load(), 1) << count << " items, index " << k;
        // Callers can size per-slot storage with loopSlots, as the next test does, so a slot must
        // stay below it.
        for (std::size_t slot : slots) EXPECT_LT(slot, loopSlots(spread));
    }
}

TEST(ParallelLoopTest, ASlotIsHeldByOneThreadAtATime) {
    const LoopSpread spread{4, 1};
    std::vector<std::atomic<int>> inSlot(loopSlots(spread));
    std::atomic<bool> shared{false};
    parallelFor(
        400,
        [&](std::size_t, std::size_t slot) {
            // Entering a free slot raises its counter from 0 to 1. Any other result means a second
            // thread is inside the same slot.
            if (++inSlot[slot] != 1) shared = true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            --inSlot[slot];
        },
        spread);
    EXPECT_FALSE(shared.load());
}

// The second number of the spread is the smallest share worth a thread: two shares of 8 need 16
// items, so 15 must all run on the calling thread, in slot 0.
TEST(ParallelLoopTest, FewerItemsThanTwoSharesStayOnTheCaller) {
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    parallelFor(
        15,
        [&](std::size_t, std::size_t slot) {
            // Combining with the old value keeps the flag set once a single call has strayed.
            elsewhere = elsewhere || slot != 0 || std::this_thread::get_id() != caller;
        },
        LoopSpread{4, 8});
    EXPECT_FALSE(elsewhere.load());
}

TEST(ParallelLoopTest, TheFirstExceptionIsRethrownAndLaterItemsAreSkipped) {
    std::atomic<int> calls{0};
    try {
        parallelFor(
            100000,
            [&](std::size_t index, std::size_t) {
                ++calls;
                if (index == 10) throw std::runtime_error("item 10 failed");
            },
            LoopSpread{1, 1});
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "item 10 failed");
    }
    // With a spread of one thread the items run in order, so indexes 0 to 10 make exactly 11 calls
    // and the throw stops the rest.
    EXPECT_EQ(calls.load(), 11);
}

TEST(ParallelLoopTest, AFailureAmongSeveralThreadsLeavesThePoolToServeTheNextLoop) {
    const LoopSpread spread{4, 1};
    std::atomic<int> calls{0};
    EXPECT_THROW(parallelFor(
                     10000,
                     [&](std::size_t index, std::size_t) {
                         ++calls;
                         // Slows the loop down, so that many of the 10000 items are still untaken
                         // when item 300 fails.
                         std::this_thread::sleep_for(std::chrono::microseconds(20));
                         if (index == 300) throw std::runtime_error("item 300 failed");
                     },
                     spread),
                 std::runtime_error);
    // The exact number varies, because other threads may still finish items they have already
    // taken.
    EXPECT_LT(calls.load(), 10000);  // what nobody had taken was skipped

    // The helpers that were busy when the loop failed take part in later
    // loops (given a few tries: on a loaded machine a helper may start late).
    bool helped = loopSlots(spread) == 1;
    // Where there is only one slot no helper can appear, and helped is true from the start.
    // Otherwise the loop ends with the first attempt in which a slot other than 0 was used, and
    // each attempt must still call every index once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<std::atomic<int>> next(200);
        std::atomic<bool> onHelper{false};
        parallelFor(
            next.size(),
            [&](std::size_t index, std::size_t slot) {
                ++next[index];
                if (slot != 0) onHelper = true;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            },
            spread);
        for (std::size_t k = 0; k < next.size(); ++k) ASSERT_EQ(next[k].load(), 1) << k;
        if (onHelper) {
            helped = true;
            break;
        }
    }
    EXPECT_TRUE(helped);
}

// The inner loops start while the outer one may occupy the helpers. If they waited for a free
// helper the test would hang; otherwise 16 * 16 = 256 calls are counted.
TEST(ParallelLoopTest, LoopsInsideLoopsEndOnAnyMachine) {
    std::atomic<int> calls{0};
    parallelFor(
        16,
        [&](std::size_t, std::size_t) {
            parallelFor(
                16,
                [&](std::size_t, std::size_t) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    ++calls;
                },
                LoopSpread{4, 1});
        },
        LoopSpread{4, 1});
    EXPECT_EQ(calls.load(), 256);
}

}  // namespace
