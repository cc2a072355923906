/*
 * Feeds scan counts and messages to the console UI and compares the text that reaches file
 * descriptor 1. The fixture supplies a clock in whole seconds that stands still until a test moves
 * it. One UI object serves a whole test, so what it remembers about its last line carries over
 * from call to call.
 */
#include <gtest/gtest.h>

#include "console/CommandLineUI.h"
#include "support/OutputCapture.h"
#include "support/TestSupport.h"

using testsupport::OutputCapture;
using testsupport::ScratchDir;

namespace {

FileScanInfo scanInfo(uint64_t scanned) {
    FileScanInfo info;
    info.filesScanned = scanned;
    info.requestedSeals = 3;
    info.pendingSeals = 1;
    info.completedSeals = 2040;
    return info;
}

class CommandLineUITest : public ::testing::Test {
protected:
    int64_t now = 1000;
    // The function reads the member at each call, so a test moves time by changing now. The member
    // is declared before the UI and is therefore already set when the UI is built.
    CommandLineUI ui{[this] { return now; }};
    ScratchDir scratch;

    std::string printed(const std::function<void()>& action) {
        // The capture starts before the action and is read before it is destroyed, so it holds
        // that action's output alone.
        OutputCapture capture(1, scratch / "out");
        action();
        return capture.text();
    }
};

TEST_F(CommandLineUITest, ProgressLineShowsThePresentCounts) {
    EXPECT_EQ(printed([&] { ui.perFileScanned(scanInfo(2048), false); }),
              "Files scanned=2048, requested seals=3, pending seals=1, completed seals=2040 ...\n");
    // The three seal counts stay unset here, and the line then leaves them out instead of showing
    // zeros.
    FileScanInfo walk;
    walk.filesScanned = 7;
    EXPECT_EQ(printed([&] { ui.perFileScanned(walk, true); }), "Files scanned=7, done.\n");
}

TEST_F(CommandLineUITest, ProgressIsThrottledToOneLinePerSecond) {
    // The clock stands at 1000 for the first six calls. Files 2, 3 and 1025 are dropped, while
    // 1024 and the final call are printed in spite of the throttle. At 1001 file 1027 opens a new
    // second, and 1028 is dropped again.
    std::string out = printed([&] {
        ui.perFileScanned(scanInfo(1), false);  // first line ever: printed
        ui.perFileScanned(scanInfo(2), false);
        ui.perFileScanned(scanInfo(3), false);
        ui.perFileScanned(scanInfo(1024), false);  // every 1024th file
        ui.perFileScanned(scanInfo(1025), false);
        ui.perFileScanned(scanInfo(1026), true);  // the final call
        now += 1;
        ui.perFileScanned(scanInfo(1027), false);  // a new second
        ui.perFileScanned(scanInfo(1028), false);
    });
    EXPECT_EQ(out,
              "Files scanned=1, requested seals=3, pending seals=1, completed seals=2040 ...\n"
              "Files scanned=1024, requested seals=3, pending seals=1, completed seals=2040 ...\n"
              "Files scanned=1026, requested seals=3, pending seals=1, completed seals=2040, done.\n"
              "Files scanned=1027, requested seals=3, pending seals=1, completed seals=2040 ...\n");
}

TEST_F(CommandLineUITest, MessagesGoToStandardOutput) {
    // Only the first two calls leave text; starting, stopping and setting a status print nothing.
    EXPECT_EQ(printed([&] {
                  ui.showPopup("Title", "text");
                  ui.showError("Something failed.", false, true);
                  ui.startScan();
                  ui.stopScan();
                  ui.setValidityStatus("x", UIInterface::ValidityStatus::Valid);
              }),
              "Title: text\nSomething failed.\n");
    EXPECT_EQ(ui.getClientVersion(), "com.quorvantis.vellumstamp.apps-c.cli");
}

TEST_F(CommandLineUITest, FatalErrorEndsTheProcessWithStatusOne) {
    // The statement runs in a child process, so the exit does not end the test program. The second
    // argument of showError asks for the exit; it is false in the test above, where the call
    // returns.
    EXPECT_EXIT(ui.showError("Fatal.", true, false), ::testing::ExitedWithCode(1), "");
}

}  // namespace
