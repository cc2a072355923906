/*
 * Checks digests against openssl's results and a known constant, then takes them through hex and
 * back. Text that is not exactly 64 hex digits has to give no digest at all.
 */
#include <gtest/gtest.h>

#include "SealTestData.h"
#include "sealformat/Digest.h"
#include "support/TestSupport.h"

using namespace sealformat;
using sealtest::bytesOf;
using sealtest::digestOf;
using testsupport::sha256HexOf;

TEST(DigestTest, HashesAgreeWithOpenssl) {
    EXPECT_EQ(toHex(digestOf("")), sha256HexOf(""));
    EXPECT_EQ(toHex(digestOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Digest left = digestOf("left"), right = digestOf("right");
    EXPECT_EQ(toHex(sha256Concat(left, right)), sha256HexOf(bytesOf(left) + bytesOf(right)));
    // The order of the two halves counts, which is why a Merkle path step has to say on which side
    // its sibling stands.
    EXPECT_NE(sha256Concat(left, right), sha256Concat(right, left));
}

TEST(DigestTest, HexRoundTripAcceptsEitherCase) {
    const Digest digest = digestOf("abc");
    const std::string hex = toHex(digest);
    EXPECT_EQ(digestFromHex(hex), digest);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(digestFromHex(upper), digest);
}

TEST(DigestTest, RejectsAnythingButSixtyFourHexDigits) {
    const std::string good = toHex(digestOf("abc"));
    // Five of these eight have the right length of 64, so counting characters alone would let them
    // through.
    const std::vector<std::string> bad = {
        "",
        good.substr(1),
        good + "0",
        good.substr(0, 63) + "g",
        good.substr(0, 63) + " ",
        " " + good.substr(1),
        good.substr(0, 62) + "0x",
        std::string(64, '\0'),
    };
    for (const std::string& text : bad) EXPECT_FALSE(digestFromHex(text).has_value()) << '"' << text << '"';
}
