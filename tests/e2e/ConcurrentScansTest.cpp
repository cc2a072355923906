// Two console runs on one tree at once, as a shell loop beside the desktop
// or two loops would start them: the second waits for the first, neither
// fails, and no file is registered twice.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "E2EFixture.h"
#include "core/Util.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;
using testsupport::writeFile;

namespace {

class ConcurrentScans : public E2EFixture {};

TEST_F(ConcurrentScans, TwoRunsOnOneTreeNeverCollide) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> offsetMs(0, 300);

    std::vector<std::string> args = serviceOptions();
    args.insert(args.end(), {"--sealDirectory", vault().string(), "--reportScanResult"});
    int files = 0;
    int waits = 0;
    for (int round = 0; round < 20; ++round) {
        // New files each round, so that both runs find something to register.
        for (int i = 0; i < 3; ++i, ++files)
            writeFile(vault() / ("d" + std::to_string(files % 4)) / ("f" + std::to_string(files)),
                      "file " + std::to_string(files));

        std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
        for (int run = 0; run < 2; ++run) {
            if (run == 1) std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs(random)));
            testsupport::ChildOptions output;
            output.out = testsupport::ChildStream::null();
            output.err = testsupport::ChildStream::replace(work / ("run" + std::to_string(run) + ".err"));
            runs.push_back(std::make_unique<testsupport::ChildProcess>(testsupport::binPath("quorvantis-cli"),
                                                                       args, output));
        }
        for (int run = 0; run < 2; ++run) {
            const int status = runs[run]->wait();
            const std::string err = Util::readFileAsText(work / ("run" + std::to_string(run) + ".err"));
            EXPECT_TRUE(status == 0 || status == 2) << "round " << round << ", run " << run << ": " << err;
            // The only thing a waiting run may say.
            if (!err.empty()) {
                EXPECT_EQ(err, "Another scan of " + vault().string() + " is running; waiting.\n");
                ++waits;
            }
        }
    }

    RecordProperty("waits", waits);
    sealUntilComplete();
    EXPECT_EQ(registeredHashes(), files) << "every file registered exactly once";
    const testsupport::RunResult verified = verifyFiles(sealableFiles());
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}

}  // namespace
