/*
 * Checks that the debug-mode option and the value after it are left out of the argument count,
 * while the program name is counted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ArgumentCount.h"

namespace {

// The pointers borrow from args, which outlives the call. No null pointer is added at the end, so
// the count alone bounds the array.
int count(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return countDecidingArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(ArgumentCountTest, IgnoresTheDebugModePairOnly) {
    // In the doubled case the second option is taken as the value of the first, which leaves
    // "prog" and "x".
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"prog"}, 1},
        {{"prog", "--help"}, 2},
        {{"prog", "-NSDocumentRevisionsDebugMode", "YES"}, 1},
        {{"prog", "-NSDocumentRevisionsDebugMode", "YES", "--help"}, 2},
        {{"prog", "--help", "-NSDocumentRevisionsDebugMode"}, 3},  // last: no value follows, so it counts
        {{"prog", "-NSDocumentRevisionsDebugMode", "-NSDocumentRevisionsDebugMode", "x"}, 2},
        {{"prog", "-NSDocumentRevisionsDebugModeX", "YES"}, 3},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.size());
        EXPECT_EQ(count(args), expected);
    }
}

}  // namespace
