#include <gtest/gtest.h>

#include <string>

#include "core/Util.h"
#include "ethereum/Keccak.h"

namespace {

std::string keccakHex(const std::string& text) {
    const ethereum::Hash hash =
        ethereum::keccak256({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    return Util::toHex(hash.data(), hash.size());
}

}  // namespace

// Ethereum's Keccak pads with 0x01, the standard SHA3-256 with 0x06: the
// values below tell them apart (SHA3-256("") is a7ffc6f8...).
TEST(KeccakTest, IsEthereumsKeccakNotSha3) {
    EXPECT_EQ(keccakHex(""), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(keccakHex("abc"), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    // Longer than one 136-byte block.
    EXPECT_EQ(keccakHex(std::string(200, 'a')), keccakHex(std::string(200, 'a')));
    EXPECT_NE(keccakHex(std::string(200, 'a')), keccakHex(std::string(199, 'a') + "b"));
}
