/*
 * Checks retrieval ids by building them, parsing them back, and feeding the parser strings it must
 * reject.
 */
#include <gtest/gtest.h>

#include "sealserver/RetrievalId.h"

using namespace sealserver;

TEST(RetrievalId, MemberIdsRoundTripAsPrefixDotNumber) {
    // Clients rebuild member ids as prefix + "." + n from the first and last.
    const std::string from = memberRetrievalId(42, 1);
    const auto dot = from.rfind('.');
    const std::string prefix = from.substr(0, dot);
    EXPECT_EQ(prefix, bulkRetrievalId(42));
    // Covers the first members and the step from five digits to six, so no fixed width can creep
    // in.
    for (uint64_t n : {1ull, 2ull, 99999ull, 100000ull}) {
        const auto parsed = parseRetrievalId(prefix + "." + std::to_string(n));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->kind, ItemKind::Bulk);
        EXPECT_EQ(parsed->itemId, 42);
        EXPECT_EQ(parsed->member, n);
    }
}

TEST(RetrievalId, ParsesTheThreeFormsAndNothingElse) {
    const auto single = parseRetrievalId(singleRetrievalId(7));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->kind, ItemKind::Single);
    EXPECT_EQ(single->itemId, 7);
    EXPECT_FALSE(single->member);

    const auto bulk = parseRetrievalId(bulkRetrievalId(9));
    ASSERT_TRUE(bulk);
    EXPECT_EQ(bulk->kind, ItemKind::Bulk);
    EXPECT_FALSE(bulk->member);

    // Member numbers start at 1, hence "b1.0" fails. The 19-digit numbers would still fit a signed
    // 64-bit integer, so their rejection shows a tighter limit than overflow.
    for (const char* bad : {"", "s", "b", "x1", "s-1", "s+1", "s1.2", "b1.", "b1.0", "b.1", "b1.2.3", "s 1",
                            "s1234567890123456789", "b1.1234567890123456789", "S1"})
        EXPECT_FALSE(parseRetrievalId(bad)) << bad;
}
