/*
 * Checks how a signature file is named and how it is written. The name is the full file name with
 * a suffix added, and the write tests compare the content and the whole directory listing, so a
 * leftover temporary shows up as an extra name. Failures are provoked by a missing directory and
 * by a file size limit.
 */
#include "signing/SignatureFile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// Sorted because a directory iterator gives its entries in no particular order, which would make
// comparisons with a fixed list unreliable.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(SignatureFile, NameAppendsSuffixToTheFullName) {
    // The suffix is added, not exchanged for the extension: report.pdf and report.txt in one
    // directory must not share a signature file. The other cases cover a double extension, no
    // extension and a leading dot.
    EXPECT_EQ(SignatureFile::pathFor("/d/report.pdf"), std::filesystem::path("/d/report.pdf.ssig"));
    EXPECT_EQ(SignatureFile::pathFor("/d/archive.tar.gz"), std::filesystem::path("/d/archive.tar.gz.ssig"));
    EXPECT_EQ(SignatureFile::pathFor("noext"), std::filesystem::path("noext.ssig"));
    EXPECT_EQ(SignatureFile::pathFor("/d/.hidden"), std::filesystem::path("/d/.hidden.ssig"));
}

TEST(SignatureFile, WriteReplacesContentWithExactlyTheBytes) {
    ScratchDir dir;
    const auto target = dir / "f.ssig";
    writeFile(target, std::string(500, 'o'));  // longer than the new content
    // Eight bytes over an old 500, so a write that did not cut the file would leave 492 old bytes
    // at its end.
    const std::vector<uint8_t> signature = {0x30, 0x06, 0x02, 0x01, 0x0a, 0x02, 0x01, 0x00};
    SignatureFile::write(target, signature);
    EXPECT_EQ(Util::readFileAsBinary(target), signature);
    // No temporary file is left beside it.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f.ssig"});
}

TEST(SignatureFile, FailedWriteIsAnErrorAndLeavesNothing) {
    ScratchDir dir;
    const auto target = dir / "missing-dir" / "f.ssig";
    try {
        SignatureFile::write(target, {0x30});
        FAIL() << "write into a missing directory succeeded";
    } catch (const ProcessingException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write signature file " + target.string() + " .");
    }
    // Neither a temporary nor the missing directory itself may have been created.
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

// A full disk or a quota fails the write after the temporary exists.
TEST(SignatureFile, AWriteFailingMidwayKeepsTheOldSignature) {
    ScratchDir dir;
    const auto target = dir / "f.ssig";
    writeFile(target, "old signature");
    // Four times the limit of 1024 bytes, so the write starts and then breaks off.
    const std::vector<uint8_t> signature(4096, 0x30);
    const testsupport::ForkedOutcome outcome =
        testsupport::runWithFileSizeLimit(1024, [&] { SignatureFile::write(target, signature); });
    // Checked first, because the message means something only if the write ended with an
    // exception.
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.message, "Cannot write signature file " + target.string() + " .");
    EXPECT_EQ(Util::readFileAsText(target), "old signature");
    // The partly written temporary must have been removed after the failure.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f.ssig"});
}
