/*
 * Pins down the string, hex, file and process helpers of Util, largely with tables of input and
 * expected result. File tests work in a ScratchDir; the fixture for temporary names also points
 * TMPDIR at one, so that the parent directory can be compared exactly. Failing input is mostly
 * checked by the text of the exception, not just by its being thrown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <stdexcept>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"

using testsupport::EnvironmentVariable;
using testsupport::ScratchDir;
using testsupport::writeFile;

using testsupport::messageOf;

namespace {

using Pieces = std::list<std::string>;

// Empty pieces are kept: "a,b," has two commas and gives "a", "b" and "". Empty text gives one
// empty piece rather than an empty list.
TEST(UtilTest, SplitGivesOneMorePieceThanSeparators) {
    const std::vector<std::pair<std::string, Pieces>> cases = {
        {"", {""}},
        {"a", {"a"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b", ""}},
        {",", {"", ""}},
    };
    for (const auto& [text, pieces] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Util::split(text, ','), pieces);
    }
}

// Whether a separator is written depends on the output so far, not on the position. Leading empty
// items therefore vanish ({"", "x"} gives "x") while later ones keep their comma ({"x", ""} gives
// "x,"), so join does not undo split for text such as ",a".
TEST(UtilTest, JoinWritesNoSeparatorWhileTheOutputIsEmpty) {
    const std::vector<std::pair<Pieces, std::string>> cases = {
        {{}, ""},
        {{"x"}, "x"},
        {{"", "x"}, "x"},
        {{"", "", "a"}, "a"},
        {{"x", ""}, "x,"},
        {{"a", "", "b"}, "a,,b"},
        {{"a", "b"}, "a,b"},
    };
    for (const auto& [items, joined] : cases) {
        SCOPED_TRACE(joined);
        EXPECT_EQ(Util::join(items, ","), joined);
    }
    EXPECT_EQ(Util::join({"a", "b"}, ", "), "a, b");
}

TEST(UtilTest, HexEncodingIsLowerCaseAndRoundTrips) {
    EXPECT_EQ(Util::toHex({0x00, 0xAB, 0x0F}), "00ab0f");
    EXPECT_EQ(Util::toHex({}), "");
    // Holds each of the 256 byte values once; at two digits a byte the text has 512 characters.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    std::string hex = Util::toHex(all);
    EXPECT_EQ(hex.size(), 512u);
    EXPECT_EQ(Util::fromHex(hex), all);
}

TEST(UtilTest, FromHexAcceptsBothCasesAndRejectsOtherText) {
    EXPECT_EQ(Util::fromHex("00AbfF"), (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));
    EXPECT_EQ(Util::fromHex(""), std::vector<uint8_t>{});
    // The bad digit is named whether it stands first or second in its pair, and a "0x" prefix is
    // not skipped: its x is the offending digit.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"abc", "Hexadecimal text representing bytes has an odd number of characters."},
        {"0g", "Non-hexadecimal digit g encountered."},
        {"g0", "Non-hexadecimal digit g encountered."},
        {"0x12", "Non-hexadecimal digit x encountered."},
        {"a ", "Non-hexadecimal digit   encountered."},
    };
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(text);
        EXPECT_EQ(messageOf([&] { Util::fromHex(text); }), message);
    }
}

TEST(UtilTest, PrefixAndSuffixTests) {
    EXPECT_TRUE(Util::startsWith("abc", ""));
    EXPECT_TRUE(Util::startsWith("abc", "ab"));
    EXPECT_TRUE(Util::startsWith("abc", "abc"));
    EXPECT_FALSE(Util::startsWith("ab", "abc"));
    EXPECT_FALSE(Util::startsWith("abc", "b"));
    EXPECT_TRUE(Util::endsWith("abc", ""));
    EXPECT_TRUE(Util::endsWith("abc", "bc"));
    EXPECT_FALSE(Util::endsWith("bc", "abc"));
    EXPECT_FALSE(Util::endsWith("abc", "ab"));
    EXPECT_TRUE(Util::endsWith(std::wstring(L"file.seal"), std::wstring(L".seal")));
    EXPECT_TRUE(Util::endsWith(std::wstring(L"x"), std::wstring()));
    EXPECT_FALSE(Util::endsWith(std::wstring(L"al"), std::wstring(L"seal")));
}

TEST(UtilTest, TrimRemovesPosixWhiteSpaceOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  a b \t\n", "a b"},
        {"   ", ""},
        {"", ""},
        {"\r\v\fx\f", "x"},
        {"\xa0x\xa0", "\xa0x\xa0"},  // bytes of 128 and above are never white space
        {"a", "a"},
    };
    // Copied out of the const table because trim edits its argument in place.
    for (auto [text, trimmed] : cases) {
        SCOPED_TRACE(trimmed);
        Util::trim(text);
        EXPECT_EQ(text, trimmed);
    }
}

// Points the temporary directory at a scratch directory for one test.
class TemporaryDirectoryTest : public ::testing::Test {
protected:
    // Must stay declared before tmpdir_, whose initializer reads scratch.path(). Members are
    // destroyed in reverse, so the variable's object goes before the directory does.
    ScratchDir scratch;

private:
    EnvironmentVariable tmpdir_{"TMPDIR", scratch.path().string()};
};

TEST_F(TemporaryDirectoryTest, TmpfileNameIsAFreshNameInTheTemporaryDirectory) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::filesystem::path name = Util::tmpfileName("sl");
        EXPECT_EQ(name.parent_path(), scratch.path());
        EXPECT_TRUE(
            std::regex_match(name.filename().string(), std::regex(R"(removethis\.sl\.[A-Za-z0-9]{8})")))
            << name;
        // Only a name is handed out and no file reserves it; the set shows that repeated calls
        // differ all the same.
        EXPECT_FALSE(std::filesystem::exists(name));
        names.insert(name.string());
    }
    EXPECT_EQ(names.size(), 20u);
}

TEST_F(TemporaryDirectoryTest, OverlongNameIsARuntimeError) {
    try {
        Util::tmpfileName(std::string(1100, 's'));
        FAIL() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot create temporary file name.");
    }
    EXPECT_THROW(Util::writeTmpfile(std::string(1100, 's')), std::runtime_error);
}

TEST_F(TemporaryDirectoryTest, WriteTmpfileCreatesAPrivateFile) {
    auto [name, stream] = Util::writeTmpfile("vl");
    ASSERT_TRUE(stream && stream->good());
    *stream << "line\n";
    // Destroying the stream flushes and closes the file. Until then the line may sit in its buffer
    // and the read below could miss it.
    stream.reset();
    EXPECT_EQ(std::filesystem::path(name).parent_path(), scratch.path());
    EXPECT_EQ(Util::readFileAsText(name), "line\n");
    struct stat info;
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps the permission bits alone: read and
    // write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(UtilFileTest, ReadFileReturnsEveryByte) {
    ScratchDir scratch;
    std::string content;
    // 3000 bytes run through all 256 values more than eleven times, so a stop at a zero byte or a
    // changed line ending would show.
    for (int i = 0; i < 3000; ++i) content += static_cast<char>(i % 256);  // includes \0 and \r\n
    content += "\r\n";
    writeFile(scratch / "data", content);
    writeFile(scratch / "empty", "");
    EXPECT_EQ(Util::readFileAsText(scratch / "data"), content);
    EXPECT_EQ(Util::readFileAsBinary(scratch / "data"), std::vector<uint8_t>(content.begin(), content.end()));
    EXPECT_EQ(Util::readFileAsText(scratch / "empty"), "");
}

TEST(UtilFileTest, ReadingAMissingFileNamesIt) {
    ScratchDir scratch;
    std::filesystem::path missing = scratch / "missing.txt";
    // Both readers must fail with the same text, which begins with readFileAsText for the binary
    // one too.
    const std::string message = "readFileAsText: Cannot read file " + missing.string() + " .";
    EXPECT_EQ(messageOf([&] { Util::readFileAsText(missing); }), message);
    EXPECT_EQ(messageOf([&] { Util::readFileAsBinary(missing); }), message);
}

TEST(UtilRunTest, ReturnsAllOutputRegardlessOfExitStatus) {
    // The length 3 is needed because a string made from the literal alone would end at the
    // embedded zero byte.
    EXPECT_EQ(Util::runExecutable("printf 'a\\000b'; exit 3"), std::string("a\0b", 3));
    std::string big = Util::runExecutable("head -c 25000 /dev/zero");
    EXPECT_EQ(big, std::string(25000, '\0'));
    EXPECT_EQ(Util::runExecutable("true"), "");
}

}  // namespace
