#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sealformat/HexQuantity.h"

using sealformat::hexQuantity;
using sealformat::parseHexQuantity;

// Nodes refuse quantities with leading zeros, so the text must be the
// shortest form, and whatever a node sends must read back or be refused.
TEST(HexQuantity, WritesTheShortestFormAndReadsItBack) {
    const struct {
        uint64_t value;
        const char* text;
    } cases[] = {{0, "0x0"},
                 {15, "0xf"},
                 {16, "0x10"},
                 {0x2ca1fa, "0x2ca1fa"},
                 {std::numeric_limits<uint64_t>::max(), "0xffffffffffffffff"}};
    for (const auto& c : cases) {
        EXPECT_EQ(hexQuantity(c.value), c.text);
        EXPECT_EQ(parseHexQuantity(c.text), c.value) << c.text;
    }
    EXPECT_EQ(parseHexQuantity("0xABC"), 0xabcu);
    for (const char* refused : {"", "0x", "12", "0xg1", "0x10000000000000000", " 0x1"})
        EXPECT_EQ(parseHexQuantity(refused), std::nullopt) << refused;
}
