#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/AtomicFile.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;

namespace {

size_t entriesIn(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFileTest, ReplacesTheWholeFileAndLeavesNothingElse) {
    ScratchDir dir;
    const fs::path target = dir / "a.txt.seal";
    for (Durability durability : {Durability::Unsynced, Durability::Synced}) {
        writeFileAtomically(target, std::string("a much longer first version"), durability);
        writeFileAtomically(target, std::string("second"), durability);
        EXPECT_EQ(Util::readFileAsText(target), "second");
        EXPECT_EQ(entriesIn(dir.path()), 1u);
    }
    const uint8_t bytes[] = {0x30, 0x00, 0xff};
    writeFileAtomically(dir / "a.txt.ssig", bytes, sizeof bytes, Durability::Unsynced);
    EXPECT_EQ(Util::readFileAsBinary(dir / "a.txt.ssig"), std::vector<uint8_t>(bytes, bytes + 3));
}

TEST(AtomicFileTest, AFailedWriteNamesTheFileAndTheReason) {
    ScratchDir dir;
    const fs::path target = dir / "missing" / "a.txt.seal";
    try {
        writeFileAtomically(target, std::string("x"), Durability::Synced);
        FAIL() << "no error";
    } catch (const ProcessingException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Write error 'No such file or directory' while writing " + target.string() + " .");
    }
    // Renaming onto a directory fails after the data was written: the
    // temporary must not stay behind.
    fs::create_directory(dir / "b.txt.seal");
    EXPECT_THROW(writeFileAtomically(dir / "b.txt.seal", std::string("x"), Durability::Unsynced),
                 ProcessingException);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(AtomicFileTest, OwnerOnlyFilesAreNeverOpenToOthersAndErrorsCanBeReturned) {
    ScratchDir dir;
    const fs::path target = dir / "key.der";
    const mode_t previous = ::umask(0);
    const std::error_code written = tryWriteFileAtomically(target, "k", 1, Durability::Synced, FileAccess::OwnerOnly);
    ::umask(previous);
    EXPECT_FALSE(written);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    EXPECT_EQ(tryWriteFileAtomically(dir / "missing" / "key.der", "k", 1, Durability::Unsynced),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

}  // namespace
