#include <gtest/gtest.h>

#include "core/Util.h"
#include "sealcheck/OtsFile.h"

using namespace sealcheck::ots;

TEST(OtsFileTest, VaruintsAsOpenTimestampsWritesThem) {
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {16384, "808001"}};
    for (const auto& [value, hex] : cases) {
        std::vector<uint8_t> out;
        appendVaruint(out, value);
        EXPECT_EQ(Util::toHex(out), hex) << value;
    }
}

// Two paths that share their first two operations become one branch that
// forks: every item of a node but the last is preceded by 0xff, and an
// attestation by 0x00.
TEST(OtsFileTest, SharedOperationsAreWrittenOnceAndForksMarked) {
    sealformat::Digest file{};
    file.fill(0x11);
    const Attestation x{{1, 2, 3, 4, 5, 6, 7, 8}, {0x2a}};
    const Attestation y{{8, 7, 6, 5, 4, 3, 2, 1}, {}};
    const Path first{{{kAppend, {0xaa}}, {kSha256, {}}}, {{2, x}}};
    const Path second{{{kAppend, {0xaa}}, {kSha256, {}}, {kPrepend, {0xbb, 0xcc}}, {kKeccak256, {}}},
                      {{4, y}}};
    const std::string hex = Util::toHex(serialize(file, {first, second}));
    const std::string magic = "004f70656e54696d657374616d7073000050726f6f6600bf89e2e884e89294";
    EXPECT_EQ(hex, magic + "01" + "08" + std::string(64, '1') +  // version, sha256, the file's hash
                       "f001aa" + "08" +                         // append 0xaa, sha256
                       "ff00" + "0102030405060708" + "012a" +    // attestation x, then more follows
                       "f102bbcc" + "67" +                       // prepend 0xbbcc, keccak256
                       "00" + "0807060504030201" + "00");        // attestation y, empty payload
    EXPECT_THROW(serialize(file, {Path{{{kSha256, {}}}, {{0, x}}}}), std::invalid_argument);
    EXPECT_THROW(serialize(file, {Path{{{kAppend, std::vector<uint8_t>(kMaxMessageBytes + 1)}}, {{1, x}}}}),
                 std::invalid_argument);
}
