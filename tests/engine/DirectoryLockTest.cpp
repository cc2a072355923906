// Two scans of one tree, on two scanners as two processes would run them.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "EngineTestSupport.h"
#include "engine/DirectoryLock.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using enginetest::ScannerRig;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Status = UIInterface::ValidityStatus;

namespace {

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
            holding = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
    }
    std::future<FileScanInfo> startFirst() {
        auto scan = std::async(std::launch::async, [this] { return first.scanner.scan(dir.path(), false); });
        while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return scan;
    }
};

TEST_F(DirectoryLockTest, SecondScanWaitsAndThenFindsTheWorkDone) {
    auto firstScan = startFirst();
    auto secondScan =
        std::async(std::launch::async, [this] { return second.scanner.scan(dir.path(), false); });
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
    second.scanner.stopAndWait();
    const FileScanInfo stopped = secondScan.get();
    EXPECT_EQ(stopped.filesScanned, 0u);
    EXPECT_EQ(second.ui.finals.back(), false);
    EXPECT_EQ(second.ui.events.back(), "stop");

    // Archive and discard wait the same way.
    auto discard = std::async(std::launch::async, [this] { second.scanner.discardSeals(dir.path()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(discard.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    release = true;
    firstScan.get();
    discard.get();
    EXPECT_FALSE(fs::exists(dir / ".f0.sealstate")) << "discarded after the scan had written it";
}

}  // namespace
