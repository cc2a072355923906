// FilesystemScanner::archiveSeals and discardSeals on small trees.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "VerificationFixture.h"
#include "core/ProcessingException.h"
#include "support/ForkedRun.h"

namespace fs = std::filesystem;
using Status = UIInterface::ValidityStatus;
using testsupport::runProgram;
using testsupport::writeFile;

namespace {

// The entry names that `unzip -Z1` lists, in archive order.
std::vector<std::string> entriesOf(const fs::path& archive) {
    // runProgram gives back the whole output, so the names are cut out of it here.
    const auto listing = runProgram("/usr/bin/unzip", {"-Z1", archive.string()});
    std::vector<std::string> names;
    std::string line;
    // A name is stored when its newline arrives: "x\ny\n" gives x and y, and empty output gives an
    // empty list.
    for (char c : listing.out) {
        if (c == '\n') {
            names.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return names;
}

// Asks unzip to test the archive, which unpacks the entries and compares their checksums. The exit
// status and the closing message are both checked, with unzip's output shown on failure.
void expectArchiveIsSound(const fs::path& archive) {
    const auto test = runProgram("/usr/bin/unzip", {"-t", archive.string()});
    EXPECT_EQ(test.exitStatus, 0) << test.out << test.err;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
}

// Lists by name, at any depth, the entries with ".tmp" anywhere in their name. The search is not
// limited to the end, because temporaries can carry a companion suffix after it, as in
// ".a.txt.seal.~0123456789ab.tmp.seal".
std::vector<std::string> leftoversIn(const fs::path& directory) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp") != std::string::npos) found.push_back(name);
    }
    return found;
}

// Runs `body` with `directory` as the working directory.
template <typename Body>
void inDirectory(const fs::path& directory, Body body) {
    // The working directory belongs to the whole process, so it is put back on both ways out.
    // Otherwise a throwing body would leave later tests in a scratch directory that may be gone by
    // then.
    const fs::path previous = fs::current_path();
    fs::current_path(directory);
    try {
        body();
    } catch (...) {
        fs::current_path(previous);
        throw;
    }
    fs::current_path(previous);
}

}  // namespace

// Adds the sample tree and the expected entry names to the scanner fixture. The tests work on real
// files below the scratch directory and judge archives with external tools instead of the code
// that wrote them.
class SealArchive : public VerificationFixture {
protected:
    // a.txt with every kind of companion; b.txt in a subfolder with a seal.
    void writeTree() {
        // Gives six companions in all, five for a.txt and one for sub/b.txt. The two previous
        // seals differ in "n", so a test can tell which one it reads back.
        writeFile(path("a.txt"), "alpha");
        writeFile(path(".a.txt.sealstate"), R"({"hash":"","version":1})");
        writeFile(path("a.txt.seal"), R"({"type":"individual"})");
        writeFile(path("a.txt.ssig"), "signature");
        writeFile(path("a.txt.previous.1.seal"), "{\"n\":1}");
        writeFile(path("a.txt.previous.2.seal"), "{\"n\":2}");
        writeFile(path("sub/b.txt"), "beta");
        writeFile(path("sub/b.txt.seal"), "{\"b\":true}");
    }

    // The entry name expected for a file given by absolute path: relative_path() drops the leading
    // slash, so /tmp/x/a.txt becomes sealarchive/tmp/x/a.txt.
    std::string entry(const std::string& name) const {
        return "sealarchive/" + (dir / name).relative_path().generic_string();
    }
};

TEST_F(SealArchive, HoldsEveryCompanionInWalkOrderUnderItsPath) {
    writeTree();
    // The text at the target path is no ZIP file, so the run has to replace it and not add to it.
    // Neither of the two archives may appear as an entry.
    writeFile(path("sealarchive.zip"), "an earlier archive");
    writeFile(path("sub/sealarchive.zip"), "not a companion either");
    scanner->archiveSeals(dir.path());

    const fs::path archive = path("sealarchive.zip");
    expectArchiveIsSound(archive);
    const std::vector<std::string> names = entriesOf(archive);
    // Five companions of a.txt and one of sub/b.txt; a seventh name would mean that a sealed file
    // or an old archive had slipped in.
    ASSERT_EQ(names.size(), 6u);
    // a.txt's five companions stay together, in their fixed order.
    auto a = std::find(names.begin(), names.end(), entry(".a.txt.sealstate"));
    ASSERT_NE(a, names.end());
    ASSERT_LE(a + 5, names.end());
    EXPECT_EQ(std::vector<std::string>(a, a + 5),
              (std::vector<std::string>{entry(".a.txt.sealstate"), entry("a.txt.seal"), entry("a.txt.ssig"),
                                        entry("a.txt.previous.1.seal"), entry("a.txt.previous.2.seal")}));
    EXPECT_NE(std::find(names.begin(), names.end(), entry("sub/b.txt.seal")), names.end());

    // With -p unzip writes only the entry's bytes, so the output can be compared exactly. The
    // second previous seal is read to show that the names and contents of the two were not
    // swapped.
    const auto content =
        runProgram("/usr/bin/unzip", {"-p", archive.string(), entry("a.txt.previous.2.seal")});
    EXPECT_EQ(content.out, "{\"n\":2}");
    // The verbose listing names the compression method of each entry. Even these few bytes are
    // expected to be deflated, never stored.
    const auto verbose = runProgram("/usr/bin/unzip", {"-v", archive.string()});
    EXPECT_NE(verbose.out.find("Defl:"), std::string::npos) << verbose.out;
    EXPECT_EQ(verbose.out.find("Stored"), std::string::npos) << verbose.out;
    // Nothing else changed, and no temporary is left.
    std::ifstream sealed(path("a.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sealed), {}), "alpha");
    EXPECT_TRUE(fs::exists(path(".a.txt.sealstate")));
    EXPECT_TRUE(leftoversIn(dir.path()).empty());
    // One start and one stop: the whole tree is handled in a single walk.
    EXPECT_EQ(ui.starts, 1);
    EXPECT_EQ(ui.stops, 1);
}

TEST_F(SealArchive, RelativeDirectoriesKeepTheirRelativeNamesAndNeverClimb) {
    writeFile(path("docs/a.txt"), "alpha");
    writeFile(path("docs/a.txt.seal"), "{}");
    writeFile(path("other/x"), "x");
    // A relative argument stays relative in the entry name, so nothing of the scratch directory's
    // own path shows up.
    inDirectory(dir.path(), [&] { scanner->archiveSeals("docs"); });
    EXPECT_EQ(entriesOf(path("docs/sealarchive.zip")),
              std::vector<std::string>{"sealarchive/docs/a.txt.seal"});

    // Keeping "../docs" would give an entry that climbs out of the folder it is unpacked into, so
    // the name is built from the absolute path here. The run also replaces the archive of the
    // first call.
    inDirectory(path("other"), [&] { scanner->archiveSeals("../docs"); });
    EXPECT_EQ(entriesOf(path("docs/sealarchive.zip")), std::vector<std::string>{entry("docs/a.txt.seal")});
}

TEST_F(SealArchive, DirectoryWithoutCompanionsGivesAnEmptyArchive) {
    writeFile(path("a.txt"), "alpha");
    scanner->archiveSeals(dir.path());
    ASSERT_TRUE(fs::exists(path("sealarchive.zip")));
    // A ZIP file without entries consists only of its end-of-central-directory record, which takes
    // 22 bytes when it has no comment.
    EXPECT_EQ(fs::file_size(path("sealarchive.zip")), 22u);
    // unzip only warns about an empty archive; another reader opens it cleanly.
    const auto listing = runProgram("/usr/bin/unzip", {"-l", path("sealarchive.zip").string()});
    // Both streams are searched, so the check does not depend on where unzip prints its warning.
    EXPECT_NE((listing.out + listing.err).find("zipfile is empty"), std::string::npos)
        << listing.out << listing.err;
    // After -c and the program text, the archive path arrives as sys.argv[1]. testzip() returns
    // None when it finds no bad entry, hence "0 None".
    const auto python = runProgram("/usr/bin/python3", {"-c",
                                                        "import sys, zipfile\n"
                                                        "z = zipfile.ZipFile(sys.argv[1])\n"
                                                        "print(len(z.namelist()), z.testzip())",
                                                        path("sealarchive.zip").string()});
    EXPECT_EQ(python.out, "0 None\n") << python.err;
}

TEST_F(SealArchive, LinkedCompanionsAreNotFollowed) {
    writeFile(path("secret"), "private data");
    writeFile(path("a.txt"), "alpha");
    // The link has a companion's name but points at another file. Following it would copy that
    // file's content into the archive; the signature beside it shows that the rest is still
    // archived.
    fs::create_symlink(path("secret"), path("a.txt.seal"));
    writeFile(path("a.txt.ssig"), "signature");
    scanner->archiveSeals(dir.path());
    EXPECT_EQ(entriesOf(path("sealarchive.zip")), std::vector<std::string>{entry("a.txt.ssig")});
}

TEST_F(SealArchive, FailureKeepsTheEarlierArchiveAndLeavesNoTemporary) {
    writeTree();
    writeFile(path("sealarchive.zip"), "earlier");
    // The companion vanishes between the walk and the writing of the archive.
    ui.onStopScan = [&] { fs::remove(path("sub/b.txt.seal")); };
    try {
        scanner->archiveSeals(dir.path());
        // Reached only when archiveSeals returns normally; without this line the test would pass
        // even if the lost companion went unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const ProcessingException& e) {
        // The exact text pins down the stage: the loss surfaces when the archive is closed.
        EXPECT_STREQ(e.what(), "Cannot close zip output file.");
    }
    std::ifstream earlier(path("sealarchive.zip"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");
    EXPECT_TRUE(leftoversIn(dir.path()).empty());

    // A directory that does not exist is an error as well, not an empty archive.
    EXPECT_THROW(scanner->archiveSeals(path("missing")), ProcessingException);
}

// However the walk is cut short, no archive and no temporary may remain.
TEST_F(SealArchive, AnArchiveCutShortLeavesNothing) {
    // Each interrupt runs on the test's thread while the archiver is still walking. completedWalks
    // is the number of walks that must report a true final.
    const struct {
        const char* name;
        std::function<void()> interrupt;
        long completedWalks;
    } cases[] = {
        {"stop request", [&] { scanner->stopAndWait(); }, 0},
        // The second run stops the first, takes the scanner over and
        // withdraws its stop request; the first must still know it was cut
        // short. Only the discard walk completes.
        {"another run takes over", [&] { scanner->discardSeals(dir.path()); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 5; ++i) {
            // Written anew for each case, so that both start from the same five sealed files
            // whatever the case before did to them.
            writeFile(path("f" + std::to_string(i)), "x");
            writeFile(path("f" + std::to_string(i) + ".seal"), "{}");
        }
        // Cleared so that the count at the end covers this case only.
        ui.finals.clear();
        std::atomic<bool> walking{false};
        ui.onPerFile = [&](const FileScanInfo&, bool) {
            // exchange returns the old value, so only the first call goes on to sleep. Later
            // entries, also those of the run that takes over, pass without delay.
            if (walking.exchange(true)) return;
            // Hold the walk at its first entry until it is interrupted.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        };
        // Needs its own thread, because the interruption has to come from outside while
        // archiveSeals has not yet returned.
        std::thread archiver([&] { scanner->archiveSeals(dir.path()); });
        while (!walking) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.interrupt();
        archiver.join();
        // The callback refers to walking, which ends with this pass of the loop. It is removed
        // only after the join, when the archiver can no longer call it.
        ui.onPerFile = nullptr;
        EXPECT_FALSE(fs::exists(path("sealarchive.zip")));
        EXPECT_TRUE(leftoversIn(dir.path()).empty());
        EXPECT_EQ(std::count(ui.finals.begin(), ui.finals.end(), true), c.completedWalks);
    }
}

// A full disk or a quota fails the archive's write after its temporary
// exists: the earlier archive stays and the error names the archive.
TEST_F(SealArchive, AWriteFailingMidwayKeepsTheEarlierArchive) {
    writeFile(path("a.txt"), "alpha");
    // Random bytes do not compress: the archive outgrows the limit.
    std::string noise(16384, '\0');
    // The fixed seed gives the same bytes on each run.
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    writeFile(path("a.txt.seal"), noise);
    writeFile(path("sealarchive.zip"), "earlier");
    // The seal's 16384 bytes are four times the 4096 allowed, so the write has to fail. "File too
    // large" is the system's text for a write beyond the process's file size limit.
    const testsupport::ForkedOutcome outcome =
        testsupport::runWithFileSizeLimit(4096, [&] { scanner->archiveSeals(dir.path()); });
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.message,
              "Write error 'File too large' while writing " + path("sealarchive.zip").string() + " .");
    std::ifstream earlier(path("sealarchive.zip"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");
    EXPECT_TRUE(leftoversIn(dir.path()).empty());
}

TEST_F(SealArchive, DiscardRemovesCompanionsAndLeftoversOnly) {
    writeTree();
    writeFile(path("sealarchive.zip"), "archive");
    // Leftovers of writers killed mid-write.
    writeFile(path(".a.txt.seal.~0123456789ab.tmp.seal"), "{");
    writeFile(path("sub/..b.txt.sealstate.~00000000000f.tmp.sealstate"), "{");
    writeFile(path(".sealarchive.zip.~abcdef012345.tmp.seal"), "PK");
    writeFile(path("sub/.~00112233445f.tmp.ssig"), "sig");
    // Look-alikes that are not leftovers, and the lock file of an earlier
    // version, which a run waiting on it may still hold.
    writeFile(path("notes.tmp.seal"), "{}");
    writeFile(path(".~lock.sigilvault"), "");
    writeFile(path("c.txt"), "gamma");

    scanner->discardSeals(dir.path());

    // Only regular files are listed, so the folder sub itself does not count. Sorting is needed
    // because directory iteration has no fixed order.
    std::vector<std::string> remaining;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file()) remaining.push_back(fs::relative(entry.path(), dir.path()).string());
    std::sort(remaining.begin(), remaining.end());
    // The finished archive stays although the leftover of its writer goes.
    EXPECT_EQ(remaining, (std::vector<std::string>{".~lock.sigilvault", "a.txt", "c.txt", "notes.tmp.seal",
                                                   "sealarchive.zip", "sub/b.txt"}));
    // A file that lost its companions is reported once, as Unknown.
    EXPECT_EQ(ui.statusesOf(path("a.txt")), std::vector<Status>{Status::Unknown});
    EXPECT_EQ(ui.statusesOf(path("sub/b.txt")), std::vector<Status>{Status::Unknown});
    EXPECT_EQ(ui.statuses.size(), 3u);
}
