/*
 * Checks the progress display in two ways: the line formatter is called directly with counts and
 * elapsed times, and a whole ProgressUI is driven through a scan with a clock that the test moves.
 * Both streams are string streams, so even the control bytes of a redraw can be compared. The flag
 * passed to the constructor chooses between redrawing in place and one plain closing line. In both
 * scans startScan comes before the counts and stopScan after them.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "command/ProgressUI.h"

namespace {

using namespace std::chrono_literals;

FileScanInfo counts(uint64_t scanned, uint64_t toRegister, uint64_t pending, uint64_t complete) {
    FileScanInfo info;
    info.filesScanned = scanned;
    info.requestedSeals = toRegister;
    info.pendingSeals = pending;
    info.completedSeals = complete;
    return info;
}

TEST(ProgressUITest, TheLineShowsTheBarRateAndTimeLeftOnlyWhenItKnowsThem) {
    struct Case {
        const char* what;
        FileScanInfo info;
        // Without an expected total the line has no bar, no "of" figure and no time left.
        std::optional<uint64_t> expected;
        std::chrono::duration<double> elapsed;
        const char* line;
    };
    // Half way, 1200 files in 3 s make 400 files/s, so the other 1200 need 3 s more and 12 of the
    // 24 bar cells are filled. With hours left, 99999 files at 0.1 files/s need 999990 s, which is
    // 277:46:30. When 30 files exceed the expected 20, the bar stays at full width and the time
    // left is dropped.
    const std::vector<Case> cases = {
        {"first scan: no whole yet", counts(10, 10, 0, 0), std::nullopt, 2s,
         "scan 1: 10 files, 10 to register, 0 pending, 0 complete, 5.0 files/s"},
        {"too early for a rate", counts(10, 10, 0, 0), std::nullopt, 0.1s,
         "scan 1: 10 files, 10 to register, 0 pending, 0 complete"},
        {"half way", counts(1200, 0, 5, 1195), 2400, 3s,
         "scan 1 [############------------] 1200/2400 files, 0 to register, 5 pending, 1195 complete, 400 "
         "files/s, "
         "0:03 left"},
        {"hours left", counts(1, 0, 1, 0), 100000, 10s,
         "scan 1 [------------------------] 1/100000 files, 0 to register, 1 pending, 0 complete, 0.1 "
         "files/s, "
         "277:46:30 left"},
        {"more files than the scan before", counts(30, 0, 0, 30), 20, 1s,
         "scan 1 [########################] 30/20 files, 0 to register, 0 pending, 30 complete, 30 files/s"},
        {"a walk without seal counts", FileScanInfo{7, {}, {}, {}}, std::nullopt, 1s,
         "scan 1: 7 files, 0 to register, 0 pending, 0 complete, 7.0 files/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ProgressUI::progressLine(1, c.info, c.expected, c.elapsed), c.line);
    }
}

// A clock the test moves.
struct TestClock {
    std::chrono::steady_clock::time_point now{};
    ProgressUI::Clock function() {
        // The function reads the clock through this pointer, so the TestClock must stay in place
        // and outlive the ProgressUI. The tests declare it first for that reason.
        return [this] { return now; };
    }
};

TEST(ProgressUITest, OnATerminalTheBarIsRedrawnInPlaceAtMostTenTimesASecondAndClearedAtTheEnd) {
    std::ostringstream out, err;
    Output output(out, err, {});
    TestClock clock;
    ProgressUI ui(output, true, clock.function());
    ui.startScan();
    ui.perFileScanned(counts(1, 1, 0, 0), false);
    clock.now += 50ms;
    ui.perFileScanned(counts(2, 2, 0, 0), false);  // too soon: dropped
    // Now 110 ms have passed since the last line drawn, which is more than a tenth of a second.
    // The dropped call at 50 ms does not restart the wait.
    clock.now += 60ms;
    ui.perFileScanned(counts(3, 3, 0, 0), false);
    ui.perFileScanned(counts(3, 3, 0, 0), true);  // the end is always drawn
    ui.filePassedOver("a/b", "It vanished.");
    ui.stopScan();
    EXPECT_EQ(out.str(), "");
    // The carriage return goes back to the start of the line and the escape sequence erases to its
    // end, so a shorter line leaves nothing of a longer one. The bar is erased before the message
    // as well.
    EXPECT_EQ(err.str(),
              "\rscan 1: 1 files, 1 to register, 0 pending, 0 complete\x1b[K"
              "\rscan 1: 3 files, 3 to register, 0 pending, 0 complete\x1b[K"
              "\rscan 1: 3 files, 3 to register, 0 pending, 0 complete\x1b[K"
              "\r\x1b[Kpassed over a/b: It vanished.\n");
}

TEST(ProgressUITest, ElsewhereEachScanEndsWithOnePlainLineAndQuietShowsNothing) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        std::ostringstream out, err;
        OutputMode mode;
        mode.quiet = quiet;
        Output output(out, err, mode);
        TestClock clock;
        ProgressUI ui(output, false, clock.function());
        // The pass supplies the scan number 2 and the expected total 3 that the closing line
        // shows.
        ui.beginPass(2, 3);
        ui.startScan();
        for (uint64_t file = 1; file <= 3; ++file) ui.perFileScanned(counts(file, 0, 0, file), false);
        // The clock moves before the final call so that a rate can be given: 3 files in 1 s.
        clock.now += 1s;
        ui.perFileScanned(counts(3, 0, 0, 3), true);
        ui.stopScan();
        EXPECT_EQ(err.str(), quiet
                                 ? ""
                                 : "scan 2 [########################] 3/3 files, 0 to register, 0 pending, 3 "
                                   "complete, 3.0 files/s\n");
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
