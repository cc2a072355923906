#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/JsonNesting.h"
#include "core/ProcessingException.h"

namespace {

TEST(JsonNestingTest, CountsLevelsOutsideStringsOnly) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"42", 0},
        {"[]", 1},
        {R"({"a":[1,{"b":[]}]})", 4},
        {R"(["[[[[", "{{{"])", 1},  // brackets inside strings do not count
        {R"(["\"[[[", 1])", 1},     // an escaped quote does not end the string
        {R"(["\\", [[]]])", 3},     // an escaped backslash does not escape the quote
        {"]]]][[", 2},              // unbalanced input never underflows
    };
    for (const auto& [text, depth] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JsonNesting::depthOf(text), depth);
    }
}

TEST(JsonNestingTest, RefusesHostileNestingBeforeTheParserSeesIt) {
    const std::string deep = std::string(150000, '[') + std::string(150000, ']');
    try {
        JsonNesting::require(deep, "The answer of getseal");
        FAIL() << "no exception";
    } catch (const ProcessingException& error) {
        EXPECT_STREQ(error.what(), "The answer of getseal is nested more than 512 levels deep.");
    }

    const std::string atLimit =
        std::string(JsonNesting::kMaxDepth, '[') + std::string(JsonNesting::kMaxDepth, ']');
    EXPECT_NO_THROW(JsonNesting::require(atLimit, "x"));
    EXPECT_EQ(nlohmann::json::parse(atLimit).size(), 1u);
}

}  // namespace
