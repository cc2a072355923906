// Fault injection: console scans killed at random points must leave a vault
// that later runs finish sealing, with every companion intact.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "E2EFixture.h"
#include "engine/CompanionFiles.h"
#include "support/ChildProcess.h"
#include "support/VaultAudit.h"

namespace fs = std::filesystem;
using testsupport::writeFile;

class InterruptedScan : public E2EFixture {};

TEST_F(InterruptedScan, KilledRunsLeaveAVaultThatLaterRunsComplete) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        writeFile(vault() / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt"),
                  "file " + std::to_string(i) + "\n" + std::string(static_cast<size_t>(i * 13), 'x'));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // A registering run takes about 0.1 s, a retrieving one (300 seal files
    // written and synced) several times that: kills land in both.
    std::uniform_int_distribution<int> delayMs(0, 600);
    int killedMidRun = 0;

    std::vector<std::string> args = serviceOptions();
    args.insert(args.end(), {"--sealDirectory", vault().string(), "--reportScanResult"});
    for (int round = 0; round < 8; ++round) {
        testsupport::ChildOptions output;
        output.out = testsupport::ChildStream::appendTo(work / "scan.out");
        output.err = testsupport::ChildStream::appendTo(work / "scan.err");
        testsupport::ChildProcess scan(testsupport::binPath("quorvantis-cli"), args, output);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        scan.signal(SIGKILL);
        const int status = scan.wait();
        if (status == -SIGKILL) ++killedMidRun;
        EXPECT_TRUE(status == -SIGKILL || status == 0 || status == 2)
            << "round " << round << " ended with " << status;
        // Now and then a change between runs, so that seals are retired too.
        if (round % 3 == 1) {
            const fs::path changed = vault() / "d1" / "f1.txt";
            writeFile(changed, "changed in round " + std::to_string(round));
            if (fs::exists(changed.string() + ".seal"))
                fs::last_write_time(
                    changed, fs::last_write_time(changed.string() + ".seal") + std::chrono::seconds(1));
        }
    }

    RecordProperty("killedMidRun", killedMidRun);
    sealUntilComplete();

    const testsupport::VaultAudit audit = testsupport::auditVault(vault());
    EXPECT_EQ(audit.leftovers, std::vector<std::string>{});
    EXPECT_EQ(audit.stateFiles, std::vector<std::string>{});
    EXPECT_EQ(audit.incompleteSeals, std::vector<std::string>{});
    // Retired seals of the changed file count too.
    EXPECT_GE(audit.seals, static_cast<size_t>(kFiles));

    const std::vector<std::string> files = sealableFiles();
    ASSERT_EQ(files.size(), static_cast<size_t>(kFiles));
    const testsupport::RunResult verified = verifyFiles(files);
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}

// Kills aimed at the pass that writes the seals: every file is registered and
// anchored before the first kill, so each run killed here was fetching bulk
// seals, deriving and writing seals and removing state files.
TEST_F(InterruptedScan, KillsDuringTheSealPassLoseNoRegistrationAndLeaveNoBrokenSeal) {
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i)
        writeFile(vault() / ("d" + std::to_string(i % 20)) / ("f" + std::to_string(i) + ".txt"),
                  "sealed file " + std::to_string(i) + "\n" + std::string(static_cast<size_t>(i % 97), 'y'));
    const testsupport::RunResult registering = sealOnce();
    ASSERT_EQ(registering.exitStatus, 2) << registering.err;
    ASSERT_EQ(registeredHashes(), kFiles);
    // The service anchors every 0.2 s; give it a few rounds.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const std::vector<std::string> files = sealableFiles();
    ASSERT_EQ(files.size(), static_cast<size_t>(kFiles));
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 900);
    int killedMidRun = 0;

    std::vector<std::string> args = serviceOptions();
    args.insert(args.end(), {"--sealDirectory", vault().string()});
    for (int round = 0; round < 8; ++round) {
        testsupport::ChildOptions output;
        output.out = testsupport::ChildStream::appendTo(work / "pass.out");
        output.err = testsupport::ChildStream::appendTo(work / "pass.err");
        testsupport::ChildProcess pass(testsupport::binPath("quorvantis-cli"), args, output);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        pass.signal(SIGKILL);
        const int status = pass.wait();
        if (status == -SIGKILL) ++killedMidRun;
        ASSERT_TRUE(status == -SIGKILL || status == 0 || status == 2)
            << "round " << round << " ended with " << status;

        const testsupport::VaultAudit audit = testsupport::auditVault(vault());
        EXPECT_EQ(audit.incompleteSeals, std::vector<std::string>{}) << "after round " << round;
        // Between the seal's rename and the state file's removal both are
        // there; never neither, or the registration would be lost.
        for (const std::string& name : files) {
            const fs::path file = vault() / name;
            EXPECT_TRUE(fs::exists(CompanionFiles::sealFileOf(file)) ||
                        fs::exists(CompanionFiles::stateFileOf(file)))
                << name << " lost both its seal and its state file in round " << round;
        }
        if (status == 0) break;
    }

    RecordProperty("killedMidRun", killedMidRun);
    sealUntilComplete();
    EXPECT_EQ(registeredHashes(), kFiles) << "a killed seal pass made a file register again";
    const testsupport::VaultAudit audit = testsupport::auditVault(vault());
    EXPECT_EQ(audit.leftovers, std::vector<std::string>{});
    EXPECT_EQ(audit.stateFiles, std::vector<std::string>{});
    EXPECT_EQ(audit.incompleteSeals, std::vector<std::string>{});
    EXPECT_EQ(audit.seals, static_cast<size_t>(kFiles));
    const testsupport::RunResult verified = verifyFiles(files);
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}
