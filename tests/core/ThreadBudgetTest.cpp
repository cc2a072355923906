#include <gtest/gtest.h>

#include "core/ThreadBudget.h"

namespace {

struct BudgetCase {
    std::size_t affinity;
    const char* cpuMax;
    const char* override;
    std::size_t expected;
};

TEST(ThreadBudgetTest, AffinityQuotaAndOverride) {
    const BudgetCase cases[] = {
        {8, "", nullptr, 8},               // affinity alone
        {0, "", nullptr, 1},               // never below one
        {8, "max 100000", nullptr, 8},     // no quota
        {8, "200000 100000", nullptr, 2},  // two processors' worth
        {8, "150000 100000", nullptr, 2},  // rounded up
        {2, "800000 100000", nullptr, 2},  // the quota does not raise affinity
        {8, "0 100000", nullptr, 8},       // malformed quotas are ignored
        {8, "abc 100000", nullptr, 8},
        {8, "200000", nullptr, 8},
        {8, "", "3", 3},  // the override wins
        {1, "100000 100000", "12", 12},
        {8, "", "0", 8},  // malformed overrides are ignored
        {8, "", "-2", 8},
        {8, "", "4x", 8},
        {8, "", "", 8},
        {8, "", "2000", 8},
        {5000, "", nullptr, 1024},  // capped
    };
    for (const BudgetCase& c : cases) {
        EXPECT_EQ(threadBudgetFrom(c.affinity, c.cpuMax, c.override), c.expected)
            << c.affinity << " / '" << c.cpuMax << "' / " << (c.override ? c.override : "(unset)");
    }
}

TEST(ThreadBudgetTest, TheProcessGetsAtLeastOneThread) {
    EXPECT_GE(threadBudget(), 1u);
    EXPECT_EQ(threadBudget(), threadBudget());
}

}  // namespace
