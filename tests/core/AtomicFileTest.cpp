/*
 * Exercises replacing a file through a temporary beside it that takes the target's name at the
 * end. Whole writes by path, whole writes relative to an open directory, and the streaming writer
 * are held to the same promise: the target shows either the old or the complete new content, and
 * no temporary remains. The number of entries in the scratch folder serves as the check for
 * leftovers throughout. Further tests cover the form of the temporary names, the error texts and
 * the access rights of the result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "core/AtomicFile.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "support/ForkedRun.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;

namespace {

// Directory iteration skips "." and "..", so a folder with just the target counts 1 and a
// forgotten temporary, hidden or not, makes it 2.
size_t entriesIn(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFileTest, ReplacesTheWholeFileAndLeavesNothingElse) {
    ScratchDir dir;
    const fs::path target = dir / "a.txt.seal";
    for (Durability durability : {Durability::Unsynced, Durability::Synced}) {
        // The longer version goes first: writing the shorter one in place without truncating would
        // leave the tail of the first behind it.
        writeFileAtomically(target, std::string("a much longer first version"), durability);
        writeFileAtomically(target, std::string("second"), durability);
        EXPECT_EQ(Util::readFileAsText(target), "second");
        EXPECT_EQ(entriesIn(dir.path()), 1u);
    }
    // The same relative to the open directory, which also names the target
    // in errors only: the name written is the target's file name.
    const FileDescriptor directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Fatal, because the writes below would otherwise run with an invalid descriptor and fail for
    // an unrelated reason.
    ASSERT_TRUE(directory.valid());
    for (Durability durability : {Durability::Unsynced, Durability::Synced}) {
        writeFileAtomicallyAt(directory.get(), target, "a much longer third version", durability);
        EXPECT_EQ(Util::readFileAsText(target), "a much longer third version");
        // The folder in this path plays no part in where the data goes. If it did, the target
        // would still hold the third version.
        writeFileAtomicallyAt(directory.get(), "/elsewhere/a.txt.seal", "fourth", durability);
        EXPECT_EQ(Util::readFileAsText(target), "fourth");
        EXPECT_EQ(entriesIn(dir.path()), 1u);
    }
    // Holds a zero byte in the middle, so a write that treated the data as a C string would stop
    // after the first byte.
    const uint8_t bytes[] = {0x30, 0x00, 0xff};
    writeFileAtomically(dir / "a.txt.ssig", bytes, sizeof bytes, Durability::Unsynced);
    EXPECT_EQ(Util::readFileAsBinary(dir / "a.txt.ssig"), std::vector<uint8_t>(bytes, bytes + 3));
}

TEST(AtomicFileTest, StreamsPatchesAndTakesTheTargetsNameOnlyOnCommit) {
    ScratchDir dir;
    const fs::path target = dir / "archive.zip";
    testsupport::writeFile(target, "earlier");
    {
        AtomicFile file(target, Durability::Synced);
        file.write("hello ");
        file.write(std::string_view("world"));
        // Seeking by 0 from the current position just reports it: 6 bytes of "hello " plus 5 of
        // "world" make 11.
        EXPECT_EQ(file.seek(0, SEEK_CUR), 11);
        file.seek(0, SEEK_SET);
        // Written at the start, this replaces the "h" and keeps the rest, giving "Jello world";
        // patching must not truncate what follows.
        file.write("J");
        // Until the commit two files exist side by side: the target with its earlier content and
        // the temporary with the new one.
        EXPECT_EQ(Util::readFileAsText(target), "earlier");
        EXPECT_TRUE(fs::exists(file.temporary()));
        // The destructor runs right after this and must not remove the file that now bears the
        // target's name.
        file.commit();
    }
    EXPECT_EQ(Util::readFileAsText(target), "Jello world");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// An error or early return between the writes must lose nothing: the
// destructor drops the temporary and never replaces the target.
TEST(AtomicFileTest, AnUncommittedWriterLeavesTheTargetAsItWas) {
    ScratchDir dir;
    const fs::path target = dir / "a.txt.seal";
    testsupport::writeFile(target, "old");
    fs::path temporary;
    {
        AtomicFile file(target, Durability::Unsynced, FileAccess::Default, ".seal");
        // The path is copied out of the block, since the check that the file is gone has to come
        // after the writer is destroyed.
        temporary = file.temporary();
        EXPECT_EQ(temporary.filename().string().substr(0, 2), ".~");
        file.write("new, but never committed");
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(Util::readFileAsText(target), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// Whatever the target's name, its temporary fits where the target fits: a
// name of 250 bytes must not get a temporary beyond the limit of 255.
TEST(AtomicFileTest, TemporaryNamesHaveAFixedLengthAndAreRecognised) {
    // With 250 bytes, a temporary name made by adding to the target's would pass 255 and could not
    // be created.
    const std::string longName(250, 'n');
    const struct {
        fs::path target;
        std::optional<std::string> ending;
        std::string expectedEnding;
    } made[] = {
        {"/d/sealarchive.zip", ".seal", ".seal"},
        {"/d/" + longName, std::nullopt, ""},
        {"/d/." + longName.substr(0, 233) + ".sealstate", std::nullopt, ".sealstate"},
        {"/d/a." + longName.substr(0, 200), std::nullopt, ""},  // an extension too long to keep
    };
    // A case without an ending leaves the choice to the function, which keeps the target's own
    // extension, such as ".sealstate", if it is short, and drops one of 201 bytes.
    for (const auto& c : made) {
        const fs::path name =
            c.ending ? atomicTemporaryNameFor(c.target, *c.ending) : atomicTemporaryNameFor(c.target);
        SCOPED_TRACE(name.string());
        // The same folder as the target: a rename replaces a file in one step only within one file
        // system.
        EXPECT_EQ(name.parent_path(), fs::path("/d"));
        // 18 is 2 for ".~", 12 hex digits and 4 for ".tmp". With ".sealstate" the whole name has
        // 28 bytes, whatever the length of the target's name.
        EXPECT_EQ(name.filename().string().size(), 18 + c.expectedEnding.size());
        const std::optional<AtomicTemporaryName> parts = parseAtomicTemporaryName(name.filename().string());
        ASSERT_TRUE(parts);
        // Empty because these names do not carry the target's name, so the target cannot be
        // recovered from a leftover temporary.
        EXPECT_EQ(parts->target, "");
        EXPECT_EQ(parts->ending, c.expectedEnding);
    }

    // Both forms need the leading dot, ".~", exactly twelve lower-case hex digits and ".tmp"; what
    // follows is the ending. In the longer form the target stands between the first dot and ".~",
    // so ".noext.~0123456789ab.tmp" gives "noext" and no ending. A name that misses any of this
    // must yield nothing, or a user's file could be taken for a temporary.
    const struct {
        const char* name;
        std::optional<std::pair<std::string, std::string>> parts;
    } cases[] = {
        {".~0123456789ab.tmp.sealstate", std::pair<std::string, std::string>{"", ".sealstate"}},
        {".~0123456789ab.tmp", std::pair<std::string, std::string>{"", ""}},
        // Names of earlier versions, with the target's name in them.
        {".a.txt.seal.~0123456789ab.tmp.seal", std::pair<std::string, std::string>{"a.txt.seal", ".seal"}},
        {".noext.~0123456789ab.tmp", std::pair<std::string, std::string>{"noext", ""}},
        // A target that holds the pattern itself: the last one counts.
        {"..x.~0123456789ab.tmp.~abcdefabcdef.tmp.y",
         std::pair<std::string, std::string>{".x.~0123456789ab.tmp", ".y"}},
        {"a.txt.seal.~0123456789ab.tmp.seal", std::nullopt},   // not hidden
        {".a.txt.seal.~0123456789AB.tmp.seal", std::nullopt},  // upper-case digits
        {".a.txt.seal.~0123456789a.tmp.seal", std::nullopt},   // eleven digits
        {"..~0123456789ab.tmp.seal", std::nullopt},            // no target name
        {".tmp.seal", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AtomicTemporaryName> parsed = parseAtomicTemporaryName(c.name);
        // Fatal, so that past the next line both sides are known to hold a value and may be
        // dereferenced.
        ASSERT_EQ(parsed.has_value(), c.parts.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->target, c.parts->first);
        EXPECT_EQ(parsed->ending, c.parts->second);
    }
}

TEST(AtomicFileTest, AFailedWriteNamesTheFileAndTheReason) {
    ScratchDir dir;
    // The folder "missing" is never made, and the write must not create it; the last check in this
    // test would count it.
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
    // A regular file cannot be renamed onto a directory, so this fails at the very last step, when
    // the temporary is complete.
    EXPECT_THROW(writeFileAtomically(dir / "b.txt.seal", std::string("x"), Durability::Unsynced),
                 ProcessingException);
    // The one entry is the directory "b.txt.seal" itself.
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    const FileDescriptor directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    try {
        writeFileAtomicallyAt(directory.get(), dir / "b.txt.seal", "x", Durability::Unsynced);
        FAIL() << "no error";
    } catch (const ProcessingException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Write error 'Is a directory' while writing " + (dir / "b.txt.seal").string() + " .");
    }
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// A disk that fills up, or a quota, fails a write after the temporary
// exists: the old file must stay whole and the temporary must go.
TEST(AtomicFileTest, AWriteFailingAfterTheTemporaryExistsLosesNothing) {
    ScratchDir dir;
    const fs::path target = dir / "a.txt.seal";
    testsupport::writeFile(target, "old");
    // Larger than the limit of 1024 used below, so a whole write cannot succeed.
    const std::string large(8192, 'x');
    const struct {
        const char* name;
        std::function<void()> write;
    } cases[] = {
        {"whole, synced", [&] { writeFileAtomically(target, large, Durability::Synced); }},
        {"whole, unsynced", [&] { writeFileAtomically(target, large, Durability::Unsynced); }},
        {"relative, synced",
         [&] {
             // Opened inside the function, so the descriptor belongs to the run that writes and is
             // closed when that run ends, also by an exception.
             const FileDescriptor directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             writeFileAtomicallyAt(directory.get(), target, large, Durability::Synced);
         }},
        {"relative, unsynced",
         [&] {
             const FileDescriptor directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             writeFileAtomicallyAt(directory.get(), target, large, Durability::Unsynced);
         }},
        {"streamed",
         [&] {
             AtomicFile file(target, Durability::Synced);
             // The first 512 bytes fit under the limit and the next 8192 do not, so the failure
             // comes after part of the data was accepted.
             file.write(large.substr(0, 512));
             file.write(large);
             file.commit();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ForkedOutcome outcome = testsupport::runWithFileSizeLimit(1024, c.write);
        // Passing the file size limit raises SIGXFSZ, which by default ends the process. A crash
        // is therefore ruled out first, as the exception and its message mean something only if
        // the run survived.
        ASSERT_FALSE(outcome.crashed);
        EXPECT_TRUE(outcome.threw);
        EXPECT_EQ(outcome.message, "Write error 'File too large' while writing " + target.string() + " .");
        EXPECT_EQ(Util::readFileAsText(target), "old");
        EXPECT_EQ(entriesIn(dir.path()), 1u);
    }
}

TEST(AtomicFileTest, OwnerOnlyFilesAreNeverOpenToOthersAndErrorsCanBeReturned) {
    ScratchDir dir;
    const fs::path target = dir / "key.der";
    // Clears the umask so that the mode comes from the writer alone. Under a umask of 077 a file
    // wrongly created with 0666 would also end up as 0600 and hide the mistake. It is
    // process-wide, so it is restored straight after the write.
    const mode_t previous = ::umask(0);
    const std::error_code written =
        tryWriteFileAtomically(target, "k", 1, Durability::Synced, FileAccess::OwnerOnly);
    ::umask(previous);
    // An error code converts to false when it holds no error, so this expects success.
    EXPECT_FALSE(written);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The same failure that throws in the other functions comes back here as a value, comparable
    // with the standard error conditions.
    EXPECT_EQ(tryWriteFileAtomically(dir / "missing" / "key.der", "k", 1, Durability::Unsynced),
              std::errc::no_such_file_or_directory);
    // Just the key from above: the failed write left neither a temporary nor the missing folder.
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

}  // namespace
