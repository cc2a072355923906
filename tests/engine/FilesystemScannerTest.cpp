/*
 * Exercises the scanner's directory walk on real scratch trees: which names it handles, which
 * companions it reports after a file, and how it ends on success, on an error or on a stop
 * request. Most tests go through walk(), which collects the callbacks of forEachFile, and then
 * look at what the rig's recording UI noted. Since a scanner runs one walk at a time, several
 * tests walk again afterwards to show that the earlier walk gave up its claim and left no stop
 * request.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "EngineTestSupport.h"
#include "core/ProcessingException.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using enginetest::ScannerRig;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

constexpr const char* kNoService = "http://127.0.0.1:9";

struct Visit {
    std::string name;
    bool companion;
    bool operator==(const Visit&) const = default;
};

// Names are made relative to `dir` by text alone, without resolving links, so a link shows up
// under its own name. The check on `complete` makes this helper unfit for walks that are meant to
// be stopped.
std::vector<Visit> walk(ScannerRig& rig, const fs::path& dir) {
    std::vector<Visit> visits;
    const bool complete = rig.scanner.forEachFile(dir, [&](const fs::path& file, bool companion) {
        visits.push_back({file.lexically_relative(dir).string(), companion});
    });
    EXPECT_TRUE(complete) << "nothing asked this walk to stop";
    return visits;
}

TEST(FilesystemScannerTest, NameFilter) {
    // Several refused names stand beside a near miss that is accepted. For example,
    // notes.sealstate lacks the leading dot of a state file, and the folder note is refused only
    // in its exact upper and lower case.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"report.pdf", true},
        {"report.pdf.seal", false},
        {"report.pdf.previous.3.seal", false},
        {".report.pdf.sealstate", false},
        {"report.pdf.ssig", false},
        {".gitignore", true},
        {".DS_Store", false},
        {".~lock.budget.ods#", false},
        {"~$budget.xlsx", false},
        {"~$budget.docx", true},
        {"notes.sealstate", true},
        {"sealarchive.zip", false},
        {"sealarchive2.zip", true},
        {"com.quorvantis.vs.test.SealVerifier.dylib", false},
        {"com.quorvantis.vs.test.SealVerifier", true},
        {"quorvantis-sealdir", false},
        {"quorvantis-sealdir.exe", false},
        {"quorvantis-sealdir2", true},
        {".dvstate", false},
        {"Place your files to be sealed in this folder.txt", false},
        {"place your files to be sealed in this folder.txt", true},
        {"Seal", true},
    };
    for (const auto& [name, handled] : cases) {
        EXPECT_EQ(FilesystemScanner::toBeHandled(fs::path("/some/dir") / name), handled) << name;
    }
    // Judged by the last component only.
    EXPECT_TRUE(FilesystemScanner::toBeHandled(fs::path("/x.seal/report.pdf")));
    EXPECT_FALSE(FilesystemScanner::toBeHandled(fs::path("deep/er/sealarchive.zip")));
}

TEST(FilesystemScannerTest, WalkReportsEachFileThenItsExistingCompanionsInOrder) {
    ScratchDir dir;
    ScannerRig rig(kNoService);
    writeFile(dir / "sub" / "a.txt", "a");
    // Written in another order than the one expected below, so the order must come from the
    // scanner. With "sub" and "a.txt" these six make the eight entries that get progress calls.
    for (const char* companion : {"a.txt.ssig", "a.txt.seal", ".a.txt.sealstate", "a.txt.previous.1.seal",
                                  "a.txt.previous.2.seal", "a.txt.previous.4.seal"}) {
        writeFile(dir / "sub" / companion, "c");
    }
    // The numbered previous seals are followed only up to the first gap: 4 exists, but as 3 does
    // not, it is not reported.
    const std::vector<Visit> expected = {
        {"sub/a.txt", false},     {"sub/.a.txt.sealstate", true},      {"sub/a.txt.seal", true},
        {"sub/a.txt.ssig", true}, {"sub/a.txt.previous.1.seal", true}, {"sub/a.txt.previous.2.seal", true}};
    EXPECT_EQ(walk(rig, dir.path()), expected);
    EXPECT_EQ(rig.ui.lastInfo.filesScanned, 1u);
    EXPECT_FALSE(rig.ui.lastInfo.completedSeals);
    // Every entry, directories and companions included, gets a progress call.
    EXPECT_EQ(rig.ui.progressCalls, 8);
    EXPECT_EQ(rig.ui.events, (std::vector<std::string>{"start", "final", "stop"}));
}

TEST(FilesystemScannerTest, SymbolicLinksAreNeitherSealedNorFollowed) {
    ScratchDir dir;
    ScratchDir outside;
    ScannerRig rig(kNoService);
    writeFile(dir / "real.txt", "r");
    writeFile(outside / "target.txt", "t");
    fs::create_symlink(outside / "target.txt", dir / "link.txt");
    fs::create_directory_symlink(outside.path(), dir / "linkdir");
    writeFile(dir / "real.txt.seal", "s");
    fs::create_symlink(dir / "real.txt.seal", dir / "real.txt.ssig");
    fs::create_symlink(dir / "missing", dir / ".real.txt.sealstate");

    // A link companion counts when its target exists; a dangling one does not.
    const std::vector<Visit> expected = {
        {"real.txt", false}, {"real.txt.seal", true}, {"real.txt.ssig", true}};
    EXPECT_EQ(walk(rig, dir.path()), expected);
    // The overload for a directory entry also looks at the kind of entry. By its name alone,
    // link.txt would be accepted.
    EXPECT_FALSE(FilesystemScanner::toBeHandled(fs::directory_entry(dir / "link.txt")));
    EXPECT_TRUE(FilesystemScanner::toBeHandled(fs::directory_entry(dir / "real.txt")));
    EXPECT_FALSE(FilesystemScanner::toBeHandled(fs::directory_entry(dir.path())));
}

TEST(FilesystemScannerTest, EmptyTreeGivesStartFinalStopAndNoCallback) {
    ScratchDir dir;
    ScannerRig rig(kNoService);
    EXPECT_TRUE(walk(rig, dir.path()).empty());
    EXPECT_EQ(rig.ui.events, (std::vector<std::string>{"start", "final", "stop"}));
    EXPECT_EQ(rig.ui.finals, std::vector<bool>{true});
}

TEST(FilesystemScannerTest, CallbackErrorEndsTheWalkAndReleasesTheScanner) {
    ScratchDir dir;
    ScannerRig rig(kNoService);
    writeFile(dir / "a.txt", "a");
    EXPECT_THROW(
        rig.scanner.forEachFile(dir.path(), [](const fs::path&, bool) { throw std::runtime_error("x"); }),
        std::runtime_error);
    // An exception skips both the final progress call and the stop event, so "start" stands alone.
    EXPECT_EQ(rig.ui.events, std::vector<std::string>{"start"});
    // Released: the next walk runs (a held claim would block it for ever).
    EXPECT_EQ(walk(rig, dir.path()).size(), 1u);
    // A missing start directory is an error, not an empty walk, and it too must release the
    // scanner, as the next walk shows.
    EXPECT_THROW(walk(rig, dir / "missing"), ProcessingException);
    EXPECT_EQ(walk(rig, dir.path()).size(), 1u);
}

// Archive and discard must not act on part of a tree as if it were all of
// it: a subdirectory that cannot be walked ends the walk, named. Replaced by
// a file after the listing, which fails for root as for anyone.
TEST(FilesystemScannerTest, SubdirectoryThatCannotBeOpenedEndsTheWalkNamingIt) {
    ScratchDir dir;
    ScannerRig rig(kNoService);
    // The order in which a directory lists its entries is not fixed, so the callback below
    // replaces whichever of the two it is not currently in.
    for (const char* sub : {"d1", "d2"}) writeFile(dir / sub / "f.txt", sub);
    fs::path replaced;
    try {
        rig.scanner.forEachFile(dir.path(), [&](const fs::path& file, bool) {
            if (!replaced.empty()) return;
            replaced = dir / (file.parent_path().filename() == "d1" ? "d2" : "d1");
            fs::remove_all(replaced);
            writeFile(replaced, "now a file");
        });
        FAIL() << "no error";
    } catch (const ProcessingException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open the directory \"" + replaced.string() + "\": Not a directory.");
    }
    EXPECT_EQ(rig.ui.events, std::vector<std::string>{"start"});
    // The two files are the remaining f.txt and the replaced directory, which is now a file
    // itself.
    EXPECT_EQ(walk(rig, dir.path()).size(), 2u) << "the scanner was released";
}

TEST(FilesystemScannerTest, StopRequestEndsTheWalkBetweenEntries) {
    ScratchDir dir;
    ScannerRig rig(kNoService);
    for (int i = 0; i < 20; ++i) writeFile(dir / ("f" + std::to_string(i)), "x");
    std::atomic<bool> stopping = false;
    std::thread stopper;
    int files = 0;
    const bool complete = rig.scanner.forEachFile(dir.path(), [&](const fs::path&, bool companion) {
        // Only the first file starts the stopper. A second one would merely raise `files`, which
        // the check for 1 below would notice.
        if (companion || files++ > 0) return;
        // stopAndWait waits for the running walk to end, so calling it from inside this callback
        // would wait for itself; it needs a thread of its own.
        stopper = std::thread([&] {
            stopping = true;
            rig.scanner.stopAndWait();
        });
        while (!stopping) std::this_thread::yield();
        // The flag is set just before stopAndWait is called, so seeing it does not prove that the
        // request has been placed. The pause gives the other thread time to do that before the
        // walk goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    stopper.join();
    EXPECT_FALSE(complete);
    EXPECT_EQ(files, 1);
    // A stopped walk still reports "stop", but its last progress call is not marked final, which
    // tells it apart from a finished one.
    EXPECT_EQ(rig.ui.finals.back(), false);
    EXPECT_EQ(rig.ui.events.back(), "stop");
    // stopAndWait left no stop request behind.
    rig.ui.finals.clear();
    EXPECT_EQ(walk(rig, dir.path()).size(), 20u);
    EXPECT_EQ(rig.ui.finals.back(), true);
}

TEST(FilesystemScannerTest, StopAndWaitOnAnIdleScannerLeavesNoStopRequest) {
    ScratchDir dir;
    ScannerRig rig(kNoService);
    writeFile(dir / "a.txt", "a");
    rig.scanner.stopAndWait();
    EXPECT_EQ(walk(rig, dir.path()).size(), 1u);
    EXPECT_EQ(rig.ui.finals.back(), true);
}

TEST(FilesystemScannerTest, ValidDirectory) {
    ScratchDir dir;
    writeFile(dir / "file", "x");
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir / "sub", dir / "link");
    EXPECT_TRUE(FilesystemScanner::isValidDirectory(dir / "sub"));
    EXPECT_TRUE(FilesystemScanner::isValidDirectory(dir / "link"));
    EXPECT_FALSE(FilesystemScanner::isValidDirectory(dir / "file"));
    EXPECT_FALSE(FilesystemScanner::isValidDirectory(dir / "missing"));
    // A path that leads through a regular file must give false, not an exception.
    EXPECT_FALSE(FilesystemScanner::isValidDirectory(dir / "file" / "below"));
    // Root is not held back by permission bits, so the check would fail for it. For others, a
    // directory that can be read and entered but not written is not valid.
    if (::geteuid() != 0) {
        fs::permissions(dir / "sub", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(FilesystemScanner::isValidDirectory(dir / "sub"));
        fs::permissions(dir / "sub", fs::perms::owner_all);
    }
}

}  // namespace
