/*
 * Compares CryptUtil's hashing, Base64 and UTF-8 functions with answers obtained another way:
 * digests from sha256HexOf, encodings written out by hand, and exact error texts. Test data comes
 * from patterned(), which bytes() turns into a vector where a function wants one, and files are
 * written into a ScratchDir local to the test. Hashing standard input uses that input up, so this
 * case runs in a forked child through inChildWithInput and reports back as a single string.
 * Digests are compared as hex text, which keeps failure messages readable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/CryptUtil.h"
#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "support/ForkedRun.h"
#include "support/TestSupport.h"

using testsupport::ScratchDir;
using testsupport::sha256HexOf;
using testsupport::writeFile;

namespace {

// The empty input is compared with this literal instead of a digest computed by the helper, so
// that case does not depend on sha256HexOf.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The iterator pair selects the vector's range constructor, and each char is converted modulo 256,
// so a negative char such as -1 becomes 0xff.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string patterned(std::size_t size) {
    std::string content(size, '\0');
    // The term i * 31 alone would repeat after 256 bytes; i / 251 shifts the pattern, so byte 0 is
    // 0 while byte 256 is 1. Reading a stretch twice or out of order is therefore likely to change
    // the digest. The content depends on the position alone, so a shorter pattern is a prefix of a
    // longer one.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
    return content;
}

TEST(CryptUtilHashTest, HashDataMatchesAnIndependentDigest) {
    EXPECT_EQ(Util::toHex(CryptUtil::hashData({})), kEmptyDigest);
    std::string text = patterned(1000);
    EXPECT_EQ(Util::toHex(CryptUtil::hashData(bytes(text))), sha256HexOf(text));
}

TEST(CryptUtilHashTest, HashFileIsIndependentOfTheBlockBoundary) {
    ScratchDir scratch;
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, CryptUtil::kHashBufferSize - 1, CryptUtil::kHashBufferSize,
          CryptUtil::kHashBufferSize + 1, 2 * CryptUtil::kHashBufferSize, std::size_t{100000},
          // Large files are read on a second thread in blocks of eight
          // buffers, or inline in large blocks: sizes at 8 MiB (a multiple
          // of the large block) and at a block multiple.
          std::size_t{8 << 20}, std::size_t{(8 << 20) + 1}, 33 * 8 * CryptUtil::kHashBufferSize,
          33 * 8 * CryptUtil::kHashBufferSize + 1}) {
        SCOPED_TRACE(size);
        std::string content = patterned(size);
        writeFile(scratch / "file", content);
        const std::string expected = sha256HexOf(content);
        // hashFile opens the path itself; the loops below hand an open descriptor to hashOpenFile,
        // which must arrive at the same digest.
        EXPECT_EQ(Util::toHex(CryptUtil::hashFile(scratch / "file")), expected);
        // Two ways of reading times two size arguments, -1 and the true size, give four runs for
        // each file. None of these choices may show in the digest.
        for (auto reads : {CryptUtil::LargeFileReads::Pipelined, CryptUtil::LargeFileReads::Inline}) {
            for (off_t knownSize : {off_t{-1}, static_cast<off_t>(size)}) {
                SCOPED_TRACE(::testing::Message() << "inline " << (reads == CryptUtil::LargeFileReads::Inline)
                                                  << ", known size " << knownSize);
                // A fresh descriptor for each run starts at offset zero, whatever the run before
                // has read.
                const FileDescriptor input(::open((scratch / "file").c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_TRUE(input.valid());
                EXPECT_EQ(
                    Util::toHex(CryptUtil::hashOpenFile(input.get(), scratch / "file", knownSize, reads)),
                    expected);
            }
        }
    }
}

TEST(CryptUtilHashTest, UnreadableFilesAreErrorsNotDigests) {
    ScratchDir scratch;
    std::filesystem::path missing = scratch / "missing.bin";
    try {
        CryptUtil::hashFile(missing);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "hashed a missing file";
    } catch (const ProcessingException& error) {
        // The whole text is compared, including the space between the path and the final full
        // stop.
        EXPECT_EQ(std::string(error.what()), "hashFile: Cannot read file " + missing.string() + " .");
    }
    // A directory opens but cannot be read: that must not pass for an empty file.
    EXPECT_THROW(CryptUtil::hashFile(scratch.path()), ProcessingException);
}

// Runs `action` in a child whose standard input is `input`; returns what the
// action returned there (standard input can be consumed once per process).
std::string inChildWithInput(const std::string& input, const std::function<std::string()>& action) {
    ScratchDir scratch;
    writeFile(scratch / "in", input);
    testsupport::ForkOptions options;
    options.standardInput = scratch / "in";
    const testsupport::ForkedOutcome outcome = testsupport::runForked(action, options);
    // The crash text can equal no expected digest, so the caller's comparison fails and shows what
    // happened.
    return outcome.crashed ? "(child crashed)" : outcome.message;
}

TEST(CryptUtilHashTest, DashHashesStandardInputOnce) {
    // Seventeen bytes more than one buffer, so the input does not fit into a single buffer.
    std::string input = patterned(CryptUtil::kHashBufferSize + 17);
    std::string out = inChildWithInput(input, [] {
        // Both calls have to run in the same child: the second is meant to find the input already
        // used up by the first.
        std::string first = Util::toHex(CryptUtil::hashFile("-"));
        std::string second;
        try {
            CryptUtil::hashFile("-");
            // Reached only if the second call returns a digest, for instance that of an empty
            // input; the text then spoils the comparison in the parent.
            second = "hashed twice";
        } catch (const ProcessingException& error) {
            second = error.what();
        }
        return first + "|" + second;
    });
    EXPECT_EQ(out, sha256HexOf(input) + "|hashFile: Cannot read file - .");
}

TEST(CryptUtilBase64Test, EncodesOnOneLineAndRoundTrips) {
    EXPECT_EQ(CryptUtil::base64Encode(bytes("abc")), "YWJj");
    EXPECT_EQ(CryptUtil::base64Encode(bytes("ab")), "YWI=");
    EXPECT_EQ(CryptUtil::base64Encode(std::vector<uint8_t>{}), "");
    std::string hundred = patterned(100);
    std::string encoded =
        CryptUtil::base64Encode(reinterpret_cast<const unsigned char*>(hundred.data()), 100);
    // 100 bytes make 34 groups of three, the last one padded, and 34 * 4 = 136 characters. That is
    // longer than the 64 or 76 characters after which some encoders break the line, so a newline
    // would show up here.
    EXPECT_EQ(encoded.size(), 136u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    // Sizes 0 to 69 meet every remainder modulo 3 many times, and so endings with no, one and two
    // padding characters.
    for (std::size_t size = 0; size < 70; ++size) {
        std::vector<uint8_t> data = bytes(patterned(size));
        EXPECT_EQ(CryptUtil::base64Decode(CryptUtil::base64Encode(data)), data) << size;
    }
}

TEST(CryptUtilBase64Test, DecodingNeverThrows) {
    EXPECT_EQ(CryptUtil::base64Decode("YWJj"), bytes("abc"));
    EXPECT_EQ(CryptUtil::base64Decode(""), std::vector<uint8_t>{});
    // Characters outside the alphabet here and a length that is no multiple of four below: only
    // the absence of an exception is checked, the resulting bytes are left open.
    EXPECT_NO_THROW(CryptUtil::base64Decode("!!!!"));
    EXPECT_NO_THROW(CryptUtil::base64Decode("YW"));
}

TEST(CryptUtilBase64Test, StrictDecodingAcceptsOnlyCanonicalText) {
    for (std::size_t size = 0; size < 70; ++size) {
        std::vector<uint8_t> data = bytes(patterned(size));
        EXPECT_EQ(CryptUtil::base64DecodeStrict(CryptUtil::base64Encode(data)), data) << size;
    }
    // The digits 62, 63, 62, 63 give the bits 111110 111111 111110 111111, which regroup to fb ff
    // bf. The "-_-_" in the list below is the URL-safe spelling of the same digits and must be
    // refused.
    EXPECT_EQ(CryptUtil::base64DecodeStrict("+/+/"), (std::vector<uint8_t>{0xfb, 0xff, 0xbf}));
    // Each of these the lenient decoder turns into some bytes.
    for (const char* text : {"YWJ", "YWJj\n", " YWJj", "YW=j", "YWI=YWJj", "YQ=", "Y===", "====", "-_-_",
                             "YWJj!", "YR==", "YWJ="}) {
        // "YR==" and "YWJ=" have the right length and padding, but the bits the last digit leaves
        // over are not zero; the canonical spellings are "YQ==" and "YWI=". Refusal is nullopt,
        // which stays distinct from the empty vector that empty text decodes to.
        EXPECT_EQ(CryptUtil::base64DecodeStrict(text), std::nullopt) << text;
    }
}

TEST(CryptUtilUtf8Test, DecodesValidSequences) {
    // One wide character is expected per code point, so the entries above U+FFFF need a wchar_t of
    // more than 16 bits. As an example, E2 82 AC carries the bits 0010 000010 101100, which is
    // 0x20AC.
    const std::vector<std::pair<std::vector<uint8_t>, std::wstring>> cases = {
        {{}, L""},
        {{'a', 'b'}, L"ab"},
        {{0xC3, 0xA9}, std::wstring(1, wchar_t(0xE9))},
        {{0xE2, 0x82, 0xAC}, std::wstring(1, wchar_t(0x20AC))},
        {{0xF0, 0x9F, 0x98, 0x80}, std::wstring(1, wchar_t(0x1F600))},
        {{0xF4, 0x8F, 0xBF, 0xBF}, std::wstring(1, wchar_t(0x10FFFF))},
        {{0xEF, 0xBB, 0xBF, 'x'}, std::wstring{wchar_t(0xFEFF), L'x'}},  // a byte-order mark is kept
        {{0x00, 'x'}, std::wstring{L'\0', L'x'}},
    };
    for (const auto& [input, text] : cases) {
        SCOPED_TRACE(Util::toHex(input));
        EXPECT_EQ(CryptUtil::decodeUTF8(input), text);
        EXPECT_NO_THROW(CryptUtil::checkUTF8(input));
    }
}

TEST(CryptUtilUtf8Test, RejectsInvalidSequences) {
    const std::vector<std::vector<uint8_t>> cases = {
        {0xFF},                    // never valid
        {0x80},                    // lone continuation byte
        {0xC3},                    // truncated at the end
        {0xE2, 0x82},              // truncated at the end
        {0xC3, 0x41},              // bad continuation
        {0xC0, 0x80},              // overlong
        {0xE0, 0x80, 0x80},        // overlong
        {0xED, 0xA0, 0x80},        // surrogate
        {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
        {0xF8, 0x88, 0x80, 0x80, 0x80},
        {'o', 'k', 0xE9},  // Latin-1 text
    };
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not stand in one list.
    for (const auto& input : cases) {
        SCOPED_TRACE(Util::toHex(input));
        // The checker must refuse exactly what the decoder refuses.
        for (auto decode : {+[](const std::vector<uint8_t>& bytes) { CryptUtil::decodeUTF8(bytes); },
                            +[](const std::vector<uint8_t>& bytes) { CryptUtil::checkUTF8(bytes); }}) {
            try {
                decode(input);
                // ADD_FAILURE does not leave the test, so the remaining sequences are still tried
                // after one was wrongly accepted.
                ADD_FAILURE() << "accepted";
            } catch (const std::range_error& error) {
                EXPECT_STREQ(error.what(), "wstring_convert: from_bytes error");
            }
        }
    }
}

}  // namespace
