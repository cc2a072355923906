/*
 * Writes key files into scratch directories and checks the permissions, the bytes and the
 * directory listing afterwards. Successful writes must leave the right mode and no temporary
 * beside the target. Failed writes must raise an error that names the target and leave an existing
 * key as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "signing/KeyFile.h"
#include "support/ForkedRun.h"
#include "support/TestSupport.h"

using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
// bits, so an unexpected special bit fails a comparison too.
mode_t permissionsOf(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
}

}  // namespace

TEST(KeyFile, PrivateKeyIsOwnerOnlyEvenWhenReplacingAnOpenFile) {
    ScratchDir dir;
    const auto target = dir / "app.signaturekey.private.der";
    writeFile(target, "old, readable by everybody");
    // Set explicitly, so that the old file is open to all whatever the umask. A write that kept
    // the old file's mode would show 0644 below.
    std::filesystem::permissions(target, std::filesystem::perms(0644));

    const std::vector<uint8_t> key = {0x30, 0x2e, 0x02, 0x01, 0x01};
    KeyFile::write(target, key, KeyFile::Secrecy::Private);
    EXPECT_EQ(permissionsOf(target), 0600u);
    EXPECT_EQ(Util::readFileAsBinary(target), key);
    // One entry means that the target is alone in the directory, with no temporary copy of the
    // private key left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(KeyFile, PublicKeyFollowsTheUmask) {
    ScratchDir dir;
    // The umask belongs to the whole process, so it is set to a known value and put back before
    // any check. With 022 the group and others lose write permission, which gives 0644.
    const mode_t previous = ::umask(022);
    KeyFile::write(dir / "k.pem", {'p', 'e', 'm', '\n'}, KeyFile::Secrecy::Public);
    ::umask(previous);
    EXPECT_EQ(permissionsOf(dir / "k.pem"), 0644u);
}

TEST(KeyFile, FailedWriteIsAnError) {
    ScratchDir dir;
    const auto target = dir / "no" / "such" / "dir" / "k.der";
    try {
        KeyFile::write(target, {1, 2, 3}, KeyFile::Secrecy::Private);
        FAIL() << "write into a missing directory succeeded";
    } catch (const ProcessingException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write key file " + target.string() + " .");
    }
}

// A full disk or a quota fails the write after the temporary exists.
TEST(KeyFile, AWriteFailingMidwayKeepsTheOldKey) {
    ScratchDir dir;
    const auto target = dir / "app.signaturekey.private.der";
    writeFile(target, "old key");
    const std::vector<uint8_t> key(4096, 0x30);
    // The key's 4096 bytes exceed the limit of 1024, so the write breaks off partway. It runs in a
    // forked process, which keeps the limit away from the other tests.
    const testsupport::ForkedOutcome outcome = testsupport::runWithFileSizeLimit(
        1024, [&] { KeyFile::write(target, key, KeyFile::Secrecy::Private); });
    // The failure has to arrive as an exception's message, not as the end of the process.
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.message, "Cannot write key file " + target.string() + " .");
    EXPECT_EQ(Util::readFileAsText(target), "old key");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
