/*
 * Checks how PeerText::excerpt turns text received from a peer into one printable line. Control
 * characters and line separators become spaces, each byte that is not part of valid UTF-8 becomes
 * a question mark, and longer text is cut with a note of its full size.
 */
#include <gtest/gtest.h>

#include "client/PeerText.h"

namespace {

TEST(PeerTextTest, ExcerptsAreOneLineOfValidUtf8) {
    // Some literals are split because a hex escape would otherwise swallow a following letter such
    // as b or c.
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "node busy", "node busy"},
        {"characters of several bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"line breaks, tabs and escapes", "one\ntwo\r\n\tthree\x1b[31m\x7f", "one two   three [31m "},
        {"C1 controls and Unicode line separators",
         "a\xc2\x85"
         "b\xc2\x9b"
         "c\xe2\x80\xa8"
         "d\xe2\x80\xa9",
         "a b c d "},
        {"stray and truncated bytes",
         "a\xff\x80"
         "z\xc3",
         "a??z?"},
        {"overlong forms and surrogates", "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80", "????????"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"exactly at the limit", std::string(300, 'a'), std::string(300, 'a')},
        {"one byte past the limit", std::string(301, 'a'),
         std::string(300, 'a') + " [cut, 301 bytes in all]"},
        {"never inside a character", std::string(299, 'a') + "\xc3\xa9",
         std::string(299, 'a') + " [cut, 301 bytes in all]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PeerText::excerpt(c.text), c.shown);
    }
    // The limit counts bytes, here 8 of 14.
    EXPECT_EQ(PeerText::excerpt("0x565301abcdef", 8), "0x565301 [cut, 14 bytes in all]");
}

}  // namespace
