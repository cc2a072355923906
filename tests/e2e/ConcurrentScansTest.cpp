// Two console runs on one tree, or on a folder and a tree around it, at
// once, as a shell loop beside the desktop or two loops would start them:
// the second waits for the first, neither fails, and no file is registered
// twice. Archive and discard take turns with scans the same way.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "E2EFixture.h"
#include "client/APICaller.h"
#include "core/Util.h"
#include "engine/FilesystemScanner.h"
#include "support/ChildProcess.h"
#include "support/SilentUI.h"

namespace fs = std::filesystem;
using testsupport::writeFile;

namespace {

// Starts the programs as separate processes on overlapping trees and sorts what they print into
// expected notes and surprises. Tests keep a running count of the files they write, to compare it
// at the end with the number of hashes the service has registered.
class ConcurrentScans : public E2EFixture {
protected:
    // Lies within the vault, so a scan of the vault covers it too and the two scans compete for
    // the same files.
    fs::path inner() const { return vault() / "inner"; }

    // New files in the vault's own folder, in inner and below it.
    void addFiles(int& files) const {
        // Each call adds three files and advances the counter by three. Starting from 0 it writes
        // top/f0, inner/f1 and inner/deep/f2. The number goes into name and content alike, so no
        // two files share a hash.
        for (const fs::path& folder : {vault() / "top", inner(), inner() / "deep"}) {
            writeFile(folder / ("f" + std::to_string(files)), "file " + std::to_string(files));
            ++files;
        }
    }

    // A sealing run of `tree` in the background: quorvantis-cli, or the
    // `quorvantis seal` command; its standard error goes to `err`.
    std::unique_ptr<testsupport::ChildProcess> startSeal(const fs::path& tree, bool command,
                                                         const fs::path& err) const {
        // Standard output is dropped, since the tests judge a run by its exit status and its
        // standard error.
        testsupport::ChildOptions output;
        output.out = testsupport::ChildStream::null();
        output.err = testsupport::ChildStream::replace(err);
        // The two programs learn of the service in different ways: the command from its
        // environment, quorvantis-cli from its options.
        if (command) {
            output.extraEnvironment = commandEnvironment();
            return std::make_unique<testsupport::ChildProcess>(
                testsupport::binPath("quorvantis"), std::vector<std::string>{"seal", tree.string()}, output);
        }
        std::vector<std::string> args = serviceOptions();
        args.insert(args.end(), {"--sealDirectory", tree.string(), "--reportScanResult"});
        return std::make_unique<testsupport::ChildProcess>(testsupport::binPath("quorvantis-cli"), args,
                                                           output);
    }

    // The lines of a run's standard error that are neither a note of waiting
    // for the vault or inner, in either program's words, nor the command's
    // summary of its scan.
    std::string unexpectedLines(const std::string& err) const {
        // Four spellings of the two trees and two endings make eight accepted notes. The canonical
        // paths are among them because a program may print the resolved path where the temporary
        // folder is reached through a symbolic link. fs::canonical throws on a path that does not
        // exist, so addFiles must have created inner first.
        std::string unexpected;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            bool waiting = line.rfind("scan 1: ", 0) == 0;
            for (const fs::path& tree : {vault(), inner(), fs::canonical(vault()), fs::canonical(inner())})
                for (const char* end : {" is running; waiting.", " is running; waiting for it."})
                    waiting = waiting || line == "Another scan of " + tree.string() + end;
            if (!waiting) unexpected += line + "\n";
        }
        return unexpected;
    }
};

TEST_F(ConcurrentScans, TwoRunsOnOneTreeNeverCollide) {
    // A new seed each time varies the timing between test runs. The trace prints it with a
    // failure, so the same delays can be set again.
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
            // Just the second run is delayed, by 0 to 300 ms, so that it meets the first at a
            // different stage in each round.
            if (run == 1) std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs(random)));
            testsupport::ChildOptions output;
            output.out = testsupport::ChildStream::null();
            output.err = testsupport::ChildStream::replace(work / ("run" + std::to_string(run) + ".err"));
            runs.push_back(std::make_unique<testsupport::ChildProcess>(testsupport::binPath("quorvantis-cli"),
                                                                       args, output));
        }
        for (int run = 0; run < 2; ++run) {
            // The error file is read after the process has ended, when its text is complete.
            const int status = runs[run]->wait();
            const std::string err = Util::readFileAsText(work / ("run" + std::to_string(run) + ".err"));
            // Status 2 means that seals are still outstanding, which is normal here, as new files
            // were written just before.
            EXPECT_TRUE(status == 0 || status == 2) << "round " << round << ", run " << run << ": " << err;
            // The only thing a waiting run may say.
            if (!err.empty()) {
                EXPECT_EQ(err, "Another scan of " + vault().string() + " is running; waiting.\n");
                ++waits;
            }
        }
    }

    // Recorded but not asserted: after a long delay the first run may already be over, and then
    // nobody has to wait.
    RecordProperty("waits", waits);
    sealUntilComplete();
    // 20 rounds of 3 files make 60. Had both runs registered the same file, the sum would be 61 or
    // more.
    EXPECT_EQ(registeredHashes(), files) << "every file registered exactly once";
    const testsupport::RunResult verified = verifyFiles(sealableFiles());
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}

TEST_F(ConcurrentScans, ScansOfAFolderAndOfTheTreeAroundItTakeTurns) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> offsetMs(0, 200);

    int files = 0;
    for (int round = 0; round < 50; ++round) {
        addFiles(files);
        // Both programs on either tree, either tree started first.
        const bool parentFirst = round % 2 == 0;
        // The three choices change every round, every second and every fourth round, so eight
        // rounds go through all eight combinations. In round 5 inner starts first (5 % 2 is 1),
        // the vault is scanned by quorvantis-cli (5 % 4 is 1) and inner by the command (5 % 8 is
        // 5).
        const bool parentByCommand = round % 4 >= 2;
        const bool innerByCommand = round % 8 >= 4;
        const fs::path errs[2] = {work / "parent.err", work / "inner.err"};
        std::unique_ptr<testsupport::ChildProcess> parent;
        std::unique_ptr<testsupport::ChildProcess> child;
        auto startParent = [&] { parent = startSeal(vault(), parentByCommand, errs[0]); };
        auto startChild = [&] { child = startSeal(inner(), innerByCommand, errs[1]); };
        // The two lambdas have different types, so one branch is wrapped explicitly to give the
        // conditional a common type.
        const std::function<void()> first = parentFirst ? std::function<void()>(startParent) : startChild;
        const std::function<void()> second = parentFirst ? std::function<void()>(startChild) : startParent;
        first();
        std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs(random)));
        second();

        // Both processes are already running, so the order of waiting does not matter. Index 0
        // belongs to the vault and 1 to inner, as in errs, whichever was started first.
        const int statuses[2] = {parent->wait(), child->wait()};
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("round " + std::to_string(round) + (run == 0 ? ", the vault" : ", inner"));
            const std::string err = Util::readFileAsText(errs[run]);
            EXPECT_TRUE(statuses[run] == 0 || statuses[run] == 2) << err;
            EXPECT_EQ(unexpectedLines(err), "");
        }
    }

    sealUntilComplete();
    EXPECT_EQ(registeredHashes(), files) << "every file registered exactly once";
    const testsupport::RunResult verified = verifyFiles(sealableFiles());
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}

TEST_F(ConcurrentScans, ArchiveAndDiscardTakeTurnsWithAScanOfAnOverlappingTree) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> offsetMs(0, 150);

    testsupport::SilentUI ui;
    APICaller caller(server.url(), credentials.apiKey, credentials.apiCredential, false, ui);
    // This scanner works inside the test process while the scan runs in a child, so the turns have
    // to be kept between processes and not merely between threads.
    FilesystemScanner scanner(caller, false, ui, nullptr, true);

    enum class Action { Archive, Discard };
    struct Overlap {
        const char* name;
        bool scanOfInner;  // else the scan is of the vault, the action of inner
        Action action;
    };
    const std::vector<Overlap> overlaps = {
        {"archive of a folder of the tree being scanned", false, Action::Archive},
        {"archive of the tree around the folder being scanned", true, Action::Archive},
        {"discard of a folder of the tree being scanned", false, Action::Discard},
        {"discard of the tree around the folder being scanned", true, Action::Discard},
    };
    int files = 0;
    for (int round = 0; round < 20; ++round) {
        // The four overlaps repeat every four rounds and the program alternates every round. Scans
        // of the vault therefore run in quorvantis-cli, and scans of inner in the command.
        const Overlap& overlap = overlaps[round % overlaps.size()];
        SCOPED_TRACE(std::string(overlap.name) + ", round " + std::to_string(round));
        addFiles(files);
        const fs::path scanned = overlap.scanOfInner ? inner() : vault();
        const fs::path acted = overlap.scanOfInner ? vault() : inner();
        const fs::path err = work / "scan.err";
        std::unique_ptr<testsupport::ChildProcess> scan = startSeal(scanned, round % 2 == 1, err);
        std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs(random)));
        const fs::path archive = acted / "sealarchive.zip";
        // An archive from an earlier round must go, or the unzip test below could pass on the old
        // file.
        fs::remove(archive);
        if (overlap.action == Action::Archive) {
            EXPECT_NO_THROW(scanner.archiveSeals(acted));
            // unzip -t reads every entry and checks its checksum, so an archive cut short or
            // damaged ends with a status other than 0.
            const testsupport::RunResult test =
                testsupport::runProgram("/usr/bin/unzip", {"-t", archive.string()});
            EXPECT_EQ(test.exitStatus, 0) << test.out;
        } else {
            EXPECT_NO_THROW(scanner.discardSeals(acted));
        }
        // The scan must end before the next round starts, because its error file is used again.
        const int status = scan->wait();
        const std::string scanErr = Util::readFileAsText(err);
        EXPECT_TRUE(status == 0 || status == 2) << scanErr;
        EXPECT_EQ(unexpectedLines(scanErr), "");
    }

    // Whatever a discard took away, the next runs seal again.
    sealUntilComplete();
    // The registered hashes are not counted here: a file whose seal was discarded is registered
    // anew, so the sum may rightly exceed the number of files.
    const testsupport::RunResult verified = verifyFiles(sealableFiles());
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
}

}  // namespace
