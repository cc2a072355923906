#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sealcheck/HexDigits.h"

namespace {

int digitValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Digits are read eight at a time and the rest one pair at a time: every
// byte value at every position of both parts decodes as a digit-by-digit
// reading does, or is refused.
TEST(HexDigitsTest, EveryCharacterAtEveryPositionReadsAsOneDigitAtATime) {
    const std::string digits = "0123456789abcdefABCDEF9a";  // 24: three words, then pairs in shorter texts
    for (size_t length : {2u, 8u, 10u, 16u, 22u, 24u}) {
        for (size_t at = 0; at < length; ++at) {
            for (int c = 0; c < 256; ++c) {
                std::string text = digits.substr(0, length);
                text[at] = static_cast<char>(c);
                std::vector<uint8_t> out(length / 2);
                const bool decoded = sealcheck::decodeHexDigits(text, out.data());
                ASSERT_EQ(decoded, digitValue(static_cast<unsigned char>(c)) >= 0)
                    << "length " << length << ", character " << c << " at " << at;
                if (!decoded) continue;
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(out[i], digitValue(static_cast<unsigned char>(text[2 * i])) * 16 +
                                          digitValue(static_cast<unsigned char>(text[2 * i + 1])))
                        << "length " << length << ", character " << c << " at " << at;
            }
        }
    }
}

TEST(HexDigitsTest, AnOddNumberOfDigitsIsRefusedAndNoneIsNothing) {
    uint8_t out[8] = {};
    EXPECT_TRUE(sealcheck::decodeHexDigits("", out));
    for (const char* odd : {"0", "abc", "0123456789abcde", "0123456789abcdef0"})
        EXPECT_FALSE(sealcheck::decodeHexDigits(odd, out)) << odd;
}
