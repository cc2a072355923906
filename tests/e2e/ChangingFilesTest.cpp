// Files that change while the console seals them: a seal is only ever
// written for content the file really holds, and no run hangs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "E2EFixture.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::writeFile;

namespace {

std::string stateHashOf(const fs::path& file) {
    return json::parse(Util::readFileAsText(CompanionFiles::stateFileOf(file)))["hash"].get<std::string>();
}

class ChangingFiles : public E2EFixture {};

TEST_F(ChangingFiles, AFileWrittenToWhileHashedIsSealedOnlyOnceItHoldsStill) {
    writeFile(vault() / "small.txt", "small");
    const fs::path big = vault() / "big.bin";
    writeFile(big, std::string(32 << 20, 'a'));

    std::atomic<bool> writing = true;
    std::thread writer([&] {
        // In place and of the same size, as a database or a log rotation might.
        std::fstream out(big, std::ios::in | std::ios::out | std::ios::binary);
        for (unsigned i = 0; writing; ++i) {
            out.seekp(static_cast<std::streamoff>((i * 7919u) % (32u << 20)));
            out.put(static_cast<char>('b' + i % 20));
            out.flush();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    const testsupport::RunResult whileWritten = sealOnce(true, true);
    writing = false;
    writer.join();

    EXPECT_EQ(whileWritten.exitStatus, 2) << "not complete, and no error" << whileWritten.err;
    EXPECT_NE(whileWritten.out.find("number of files to be registered=2"), std::string::npos)
        << whileWritten.out;
    EXPECT_FALSE(fs::exists(CompanionFiles::stateFileOf(big)));
    EXPECT_EQ(registeredHashes(), 1);

    sealUntilComplete();
    EXPECT_EQ(registeredHashes(), 2) << "registered once, when it held still";
    const testsupport::RunResult verified = verifyFiles({"small.txt", "big.bin"});
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}

// mv, cp -p and tar x give a new file an old modification time: older than
// the state file a deleted file of the same name left behind.
TEST_F(ChangingFiles, ANewOlderFileNeverGetsTheSealOfTheFileItReplaced) {
    writeFile(vault() / "a.txt", "the first a.txt");
    writeFile(vault() / "b.txt", "b");
    EXPECT_EQ(sealOnce().exitStatus, 2);
    const std::string firstHash = stateHashOf(vault() / "a.txt");

    fs::remove(vault() / "a.txt");
    writeFile(work / "elsewhere.txt", "another a.txt, kept with its old time");
    fs::last_write_time(work / "elsewhere.txt",
                        fs::last_write_time(vault() / "b.txt") - std::chrono::hours(24 * 400));
    fs::rename(work / "elsewhere.txt", vault() / "a.txt");
    EXPECT_EQ(stateHashOf(vault() / "a.txt"), firstHash) << "the old state file stands beside the new file";

    sealUntilComplete();
    const testsupport::RunResult verified = verifyFiles({"a.txt", "b.txt"});
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
    EXPECT_EQ(registeredHashes(), 3) << "the new content registered once more";
}

// A FIFO put in a file's place after the listing would block the scan for
// ever. A swapper keeps exchanging a regular file and a FIFO under one name
// while the console runs; every run must end, and end well.
TEST_F(ChangingFiles, AFileSwappedForAFifoNeverHangsARun) {
    for (int i = 0; i < 400; ++i) writeFile(vault() / "many" / ("f" + std::to_string(i)), std::to_string(i));
    const fs::path swapped = vault() / "many" / "swap";
    writeFile(swapped, "regular");
    fs::create_directories(work / "staging");

    std::atomic<bool> swapping = true;
    std::atomic<int> swaps = 0;
    std::thread swapper([&] {
        for (int i = 0; swapping; ++i) {
            const fs::path next = work / "staging" / ("next" + std::to_string(i));
            if (i % 2 == 0) {
                ::mkfifo(next.c_str(), 0600);
            } else {
                writeFile(next, "regular " + std::to_string(i));
            }
            fs::rename(next, swapped);
            ++swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::vector<std::string> args = serviceOptions();
    args.insert(args.end(), {"--sealDirectory", vault().string(), "--reportScanResult"});
    for (int run = 0; run < 8; ++run) {
        testsupport::ChildOptions quiet;
        quiet.out = testsupport::ChildStream::null();
        quiet.err = testsupport::ChildStream::appendTo(work / "runs.err");
        testsupport::ChildProcess scan(testsupport::binPath("quorvantis-cli"), args, quiet);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (scan.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (scan.running()) {
            scan.signal(SIGKILL);
            ADD_FAILURE() << "run " << run << " hung";
        }
        const int status = scan.wait();
        EXPECT_TRUE(status == 0 || status == 2) << "run " << run << " ended with " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    swapping = false;
    swapper.join();
    EXPECT_GT(swaps, 100);

    fs::remove(swapped);
    writeFile(swapped, "regular at last");
    sealUntilComplete();
    const testsupport::RunResult verified = verifyFiles({"many/swap", "many/f0", "many/f399"});
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}

}  // namespace
