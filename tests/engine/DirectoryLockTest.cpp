// Two scans of one tree, or of overlapping trees, on two scanners as two
// processes would run them.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/DirectoryLock.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using enginetest::ScannerRig;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Status = UIInterface::ValidityStatus;

namespace {

// Five files and two scanners on one shared service, which therefore counts the registrations of
// both. The callback below holds the first scan at a status report until a test sets release.
struct DirectoryLockTest : ::testing::Test {
    ScratchDir dir;
    FakeSealService service;
    ScannerRig first{service.url()};
    ScannerRig second{service.url()};
    std::atomic<bool> holding = false;
    std::atomic<bool> release = false;

    DirectoryLockTest() {
        for (int i = 0; i < 5; ++i) writeFile(dir / ("f" + std::to_string(i)), std::to_string(i));
        // The first scan stops in mid-walk until the test lets it go on.
        first.ui.onStatus = [this](const fs::path&, Status) {
            // Entered at each status report. Once release is true the loop ends at once, so later
            // reports pass straight through.
            holding = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
    }
    // Returns once the first scan is inside its status callback, so what the test starts next
    // meets a walk in progress. A future from std::async waits for its task when destroyed, so
    // release must be set before the returned one is dropped.
    std::future<FileScanInfo> startFirst() {
        auto scan = std::async(std::launch::async, [this] { return first.scanner.scan(dir.path(), false); });
        while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return scan;
    }
};

// The first scan registers all 5 files in one call. The second, let in afterwards, requests 0
// seals and reports those 5 as pending.
TEST_F(DirectoryLockTest, SecondScanWaitsAndThenFindsTheWorkDone) {
    auto firstScan = startFirst();
    auto secondScan =
        std::async(std::launch::async, [this] { return second.scanner.scan(dir.path(), false); });
    // Time for the second scan to reach the lock. Had it not waited, it could finish in this span
    // and its future would be ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(secondScan.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "it did not wait";
    release = true;

    EXPECT_EQ(firstScan.get().requestedSeals, 5u);
    const FileScanInfo after = secondScan.get();
    EXPECT_TRUE(second.ui.hasEvent("waiting"));
    EXPECT_FALSE(first.ui.hasEvent("waiting"));
    // Registered once: the second scan found the state files of the first.
    EXPECT_EQ(after.requestedSeals, 0u);
    EXPECT_EQ(after.pendingSeals, 5u);
    EXPECT_EQ(service.requestsFor("register").size(), 1u);
}

TEST_F(DirectoryLockTest, StopEndsTheWaitAndVerifyOnlyScansDoNotWait) {
    auto firstScan = startFirst();
    // Reporting changes nothing: it needs no lock.
    EXPECT_EQ(second.scanner.scan(dir.path(), true).filesScanned, 5u);

    auto secondScan =
        std::async(std::launch::async, [this] { return second.scanner.scan(dir.path(), false); });
    while (!second.ui.hasEvent("waiting")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above has seen the waiting event, so the stop meets a scan that is still waiting:
    // hence 0 files scanned, a final report of false, and stop as the last event.
    second.scanner.stopAndWait();
    const FileScanInfo stopped = secondScan.get();
    EXPECT_EQ(stopped.filesScanned, 0u);
    EXPECT_EQ(second.ui.finals.back(), false);
    EXPECT_EQ(second.ui.events.back(), "stop");

    // Archive and discard wait the same way.
    auto discard = std::async(std::launch::async, [this] { second.scanner.discardSeals(dir.path()); });
    // The same scanner is used again after its stop: the discard has to wait for the held scan,
    // not return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(discard.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    release = true;
    firstScan.get();
    discard.get();
    EXPECT_FALSE(fs::exists(dir / ".f0.sealstate")) << "discarded after the scan had written it";
}

// A second run's work beside a scan held in mid-walk.
enum class Second { Scan, Discard, Archive };

// One row of the table below, with trees relative to the rig's directory. Where a wait is
// expected, waitedFor is the outer of the two trees, whichever run has it: "a" both for "a/sub"
// started beside "a" and for "a" started beside "a/sub".
struct Overlap {
    const char* name;
    const char* running;  // the tree of the scan held in mid-walk
    Second second;
    const char* tree;       // the tree of the second run
    const char* waitedFor;  // what the second run reports waiting for; nullptr: it does not wait
};

// "a" holds two files and the folders "sub" (two files and "deep") and
// "side"; "link" leads to "a".
struct OverlapRig {
    ScratchDir dir;
    FakeSealService service;
    ScannerRig first{service.url()};
    ScannerRig second{service.url()};
    std::atomic<bool> holding = false;
    std::atomic<bool> release = false;

    // Six files, three of them below a/sub (g0, g1 and deep/h0); the counts expected in the test
    // rest on this layout.
    OverlapRig() {
        for (const char* file : {"a/f0", "a/f1", "a/sub/g0", "a/sub/g1", "a/sub/deep/h0", "a/side/s0"})
            writeFile(dir / file, file);
        fs::create_directory_symlink(dir / "a", dir / "link");
        first.ui.onStatus = [this](const fs::path&, Status) {
            holding = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
    }
    // State files below `tree`.
    size_t stateFilesBelow(const std::string& tree) const {
        size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir / tree))
            if (entry.path().extension() == ".sealstate") ++count;
        return count;
    }
};

TEST(DirectoryLockOverlapTest, RunsOnOverlappingTreesTakeTurnsAndTreesSideBySideDoNot) {
    const std::vector<Overlap> cases = {
        {"scan of a folder inside the running tree", "a", Second::Scan, "a/sub", "a"},
        {"scan of a folder two levels inside, through a link", "a", Second::Scan, "link/sub/deep", "a"},
        {"scan of the tree around the running one", "a/sub", Second::Scan, "a", "a"},
        {"scan of a tree beside the running one", "a/sub", Second::Scan, "a/side", nullptr},
        {"discard of a folder inside the running tree", "a", Second::Discard, "a/sub", "a"},
        {"archive of the tree around the running one", "a/sub/deep", Second::Archive, "a", "a"},
    };
    for (const Overlap& overlap : cases) {
        SCOPED_TRACE(overlap.name);
        // A new rig for each row: state files left by one row would change the seals requested in
        // the next, and both flags must start as false.
        OverlapRig rig;
        auto firstScan = std::async(std::launch::async,
                                    [&] { return rig.first.scanner.scan(rig.dir / overlap.running, false); });
        while (!rig.holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));

        FileScanInfo secondInfo;
        secondInfo.requestedSeals = 0;
        auto secondRun = std::async(std::launch::async, [&] {
            const fs::path tree = rig.dir / overlap.tree;
            switch (overlap.second) {
                case Second::Scan:
                    secondInfo = rig.second.scanner.scan(tree, false);
                    break;
                case Second::Discard:
                    rig.second.scanner.discardSeals(tree);
                    break;
                case Second::Archive:
                    rig.second.scanner.archiveSeals(tree);
                    break;
            }
        });
        if (overlap.waitedFor) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(secondRun.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
                << "it did not wait";
            rig.release = true;
        } else {
            // The first scan is still held here, so the second run can only become ready by not
            // waiting for it. The 20 seconds are an upper limit; release follows even after a
            // failure, so that both runs can end.
            EXPECT_EQ(secondRun.wait_for(std::chrono::seconds(20)), std::future_status::ready)
                << "it waited for a tree beside its own";
            rig.release = true;
        }
        // Both runs must be over before secondInfo and the recorded UI data are read: get() waits
        // for the task and makes its writes visible to this thread.
        const FileScanInfo firstInfo = firstScan.get();
        secondRun.get();

        if (overlap.waitedFor) {
            ASSERT_EQ(rig.second.ui.waitedFor.size(), 1u);
            EXPECT_EQ(fs::canonical(rig.second.ui.waitedFor[0]), fs::canonical(rig.dir / overlap.waitedFor));
        } else {
            EXPECT_TRUE(rig.second.ui.waitedFor.empty());
        }
        EXPECT_TRUE(rig.first.ui.waitedFor.empty());
        // Each file registered once, by whichever run reached it first.
        switch (overlap.second) {
            case Second::Scan:
                // With a running and a/sub second this is 6 + 0 for 6 state files; with a/sub
                // running and a second, 3 + 3; with a/sub beside a/side, 3 + 1 for 4.
                EXPECT_EQ(*firstInfo.requestedSeals + *secondInfo.requestedSeals, rig.stateFilesBelow("a"));
                break;
            case Second::Discard:
                // The discard came after the scan had written the state files.
                EXPECT_EQ(*firstInfo.requestedSeals, 6u);
                EXPECT_EQ(rig.stateFilesBelow("a"), 3u) << "all but the discarded folder's";
                break;
            case Second::Archive:
                // h0 is the one file below a/sub/deep; the state file the first scan wrote for it
                // is still there after the archive.
                EXPECT_EQ(rig.stateFilesBelow(overlap.running), 1u);
                EXPECT_TRUE(fs::exists(rig.dir / "a" / "sealarchive.zip"));
                break;
        }
    }
}

}  // namespace
