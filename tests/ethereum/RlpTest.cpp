/*
 * Checks RLP encoding and decoding against fixed hex and against each other. Small helpers turn
 * text, hex and numbers into byte strings; the first test compares each encoding with its expected
 * digits and then decodes it again. The second walks down a nested list to the numbers in it, and
 * the last feeds malformed input to the decoder, which must answer with EthereumFormatError.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Util.h"
#include "ethereum/Rlp.h"

using namespace ethereum;

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes hex(const std::string& digits) { return Util::fromHex(digits); }

Bytes string(const Bytes& data) {
    Bytes out;
    rlpAppendString(out, data);
    return out;
}

Bytes number(uint64_t value) {
    Bytes out;
    rlpAppendUint(out, value);
    return out;
}

}  // namespace

// The examples of the encoding's definition, and the edges of each form.
TEST(RlpTest, EncodesStringsNumbersAndLists) {
    const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";
    std::string ones;
    // The payload of the long list below: 56 items of 0x01, each of which encodes as itself. That
    // is one byte more than the short form's 55, so the header becomes f8 (0xf7 plus one length
    // byte) followed by 38, which is 56.
    for (int i = 0; i < 56; ++i) ones += "01";
    struct Case {
        const char* what;
        Bytes encoded;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the empty string", string({}), "80"},
        {"a byte below 0x80 stands for itself", string({0x7f}), "7f"},
        {"a byte from 0x80 on gets a header", string({0x80}), "8180"},
        {"a short string", string(bytesOf("dog")), "83646f67"},
        {"55 bytes, the longest short string", string(Bytes(55, 0xaa)), "b7" + std::string(110, 'a')},
        {"56 bytes, the shortest long string", string(Bytes(56, 0xaa)), "b838" + std::string(112, 'a')},
        {"a long string", string(bytesOf(lorem)), "b838" + Util::toHex(bytesOf(lorem))},
        {"zero is the empty string", number(0), "80"},
        {"fifteen", number(15), "0f"},
        {"1024", number(1024), "820400"},
        {"the largest number", number(UINT64_MAX), "88ffffffffffffffff"},
        {"the empty list", rlpList({}), "c0"},
        {"a list of strings", rlpList({string(bytesOf("cat")), string(bytesOf("dog"))}),
         "c88363617483646f67"},
        {"nested lists",
         rlpList({rlpList({}), rlpList({rlpList({})}), rlpList({rlpList({}), rlpList({rlpList({})})})}),
         "c7c0c1c0c3c0c1c0"},
        {"a long list", rlpList(std::vector<Bytes>(56, string({0x01}))), "f838" + ones},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Util::toHex(c.encoded), c.expected);
        // What the encoder writes, the decoder takes whole.
        EXPECT_EQ(rlpDecode(c.encoded).encoded.size(), c.encoded.size());
    }
}

TEST(RlpTest, DecodesItemsAndNumbers) {
    // The outer payload is 9 bytes: 4 for "cat", 3 for 1024 (820400) and 2 for the inner list
    // (c180).
    const Bytes encoded = rlpList({string(bytesOf("cat")), number(1024), rlpList({number(0)})});
    const RlpItem list = rlpDecode(encoded);
    ASSERT_TRUE(list.isList);
    const std::vector<RlpItem> items = rlpItems(list);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(std::string(items[0].payload.begin(), items[0].payload.end()), "cat");
    EXPECT_EQ(rlpUint(items[1], "n"), 1024u);
    EXPECT_TRUE(items[2].isList);
    // Zero was written as the empty string 80, so an item without payload has to read back as 0.
    EXPECT_EQ(rlpUint(rlpItems(items[2]).at(0), "n"), 0u);
    EXPECT_EQ(rlpUint(rlpDecode(number(UINT64_MAX)), "n"), UINT64_MAX);
}

// Every encoding has exactly one form: anything else is refused, so that
// two different byte strings never stand for one transaction or header.
TEST(RlpTest, RefusesTruncatedTrailingAndNonCanonicalEncodings) {
    struct Case {
        const char* what;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"nothing", ""},
        {"a string cut short", "83646f"},
        {"a list cut short", "c88363617484646f"},
        {"bytes after the item", "8364676f00"},
        {"a single low byte written as a string", "817f"},
        {"a long form for a short string", "b803646f67"},
        {"a length with leading zeros", "b90038" + std::string(112, 'a')},
        {"a long form for a short list", "f803c0c0c0"},
        {"a length past the end", "bfffffffffffffffff"},
        {"an item inside a list cut short", "c3836162"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lists are also walked item by item, since a sound outer header can hide a broken item:
        // in c3836162 the list has its three bytes, but the string inside announces three and only
        // two are left.
        EXPECT_THROW(
            {
                const Bytes data = hex(c.encoded);
                const RlpItem item = rlpDecode(data);
                if (item.isList) rlpItems(item);
            },
            EthereumFormatError);
    }
    EXPECT_THROW(rlpUint(rlpDecode(hex("820001")), "n"), EthereumFormatError);                // leading zero
    // The header 89 announces nine bytes, and 01 followed by eight zeros is 2^64, one more than
    // UINT64_MAX.
    EXPECT_THROW(rlpUint(rlpDecode(hex("89010000000000000000")), "n"), EthereumFormatError);  // 65 bits
    // c0 is a well-formed empty list, but a list is not a number, unlike the empty string 80,
    // which reads as zero.
    EXPECT_THROW(rlpUint(rlpDecode(hex("c0")), "n"), EthereumFormatError);
}
