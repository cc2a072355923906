// quorvantis seal and status against the real local service: one scan, a
// scan repeated until the tree is sealed, and the tree report after it.
#include <gtest/gtest.h>

#include "E2EFixture.h"
#include "engine/CompanionFiles.h"

namespace {

namespace fs = std::filesystem;
using CommandSealTest = E2EFixture;

// Three files on two folder levels and the top. The counts of 3 in the tests below depend on this
// tree.
void writeTree(const fs::path& vault) {
    testsupport::writeFile(vault / "letters/one.txt", "one");
    testsupport::writeFile(vault / "letters/deep/two.txt", "two");
    testsupport::writeFile(vault / "three.txt", "three");
}

// The first run finds three unknown files and registers them. The second finds them registered
// already, so nothing is left to register, yet it ends with status 2 as well because seals are
// still outstanding or have only just arrived.
TEST_F(CommandSealTest, OneScanRegistersAndEndsWithStatusTwoWhileSealsAreOutstanding) {
    writeTree(vault());
    const auto human = quorvantis({"seal", vault().string()});
    ASSERT_EQ(human.exitStatus, 2) << human.err;
    // The whole line is compared, so any change to its wording or its counts shows up here.
    EXPECT_EQ(human.out,
              vault().string() +
                  ": 0 of 3 files sealed, 3 to register, 0 waiting for their seal; run again (or with "
                  "--wait) to finish.\n");
    // Not a terminal: one plain progress line per scan on standard error.
    EXPECT_NE(human.err.find("scan 1: 3 files, 3 to register, 0 pending, 0 complete"), std::string::npos)
        << human.err;

    const auto json = quorvantis({"seal", "--json", vault().string()});
    ASSERT_EQ(json.exitStatus, 2) << json.err;
    const std::vector<nlohmann::json> records = jsonLines(json.out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "outstanding");
    EXPECT_EQ(records[0]["files"], 3);
    EXPECT_EQ(records[0]["toRegister"], 0);
    // The service anchors every fraction of a second, so some seals may already be there on the
    // second run. Only the sum is certain: 3 pending and 0 complete is as good as 1 and 2.
    EXPECT_EQ(records[0]["pending"].get<int>() + records[0]["complete"].get<int>(), 3);
}

TEST_F(CommandSealTest, WaitScansUntilEveryFileHasItsCompleteSealThenStatusSaysSealed) {
    writeTree(vault());
    const auto sealed =
        quorvantis({"seal", "--wait", "--interval", "0.2", "--timeout", "120", "--json", vault().string()});
    ASSERT_EQ(sealed.exitStatus, 0) << sealed.err << "\nservice log:\n" << server.log();
    const std::vector<nlohmann::json> records = jsonLines(sealed.out);
    ASSERT_EQ(records.size(), 1u) << sealed.out;
    EXPECT_EQ(records[0]["status"], "complete");
    EXPECT_EQ(records[0]["complete"], 3);
    // One scan can register the files, but it takes a later one to collect their seals, so fewer
    // than two cannot end complete.
    EXPECT_GE(records[0]["scans"].get<int>(), 2);
    for (const std::string& file : sealableFiles()) {
        EXPECT_TRUE(fs::exists(CompanionFiles::sealFileOf(vault() / file))) << file;
        // The state file belongs to a file that waits for its seal and has to be gone once the
        // seal is there.
        EXPECT_FALSE(fs::exists(CompanionFiles::stateFileOf(vault() / file))) << file;
    }
    // Three files with different contents give three hashes; more would mean that a repeated scan
    // registered a file again.
    EXPECT_EQ(registeredHashes(), 3);

    const auto again = quorvantis({"seal", vault().string()});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(again.out, vault().string() + ": all 3 files sealed.\n");

    const auto status = quorvantis({"status", vault().string()});
    EXPECT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_NE(status.out.find("3 files: 3 sealed"), std::string::npos) << status.out;

    // A single file without a seal is enough to turn the status from 0 to 2.
    testsupport::writeFile(vault() / "four.txt", "four");
    const auto statusJson = quorvantis({"status", "--json", vault().string()});
    EXPECT_EQ(statusJson.exitStatus, 2) << statusJson.err;
    const std::vector<nlohmann::json> entries = jsonLines(statusJson.out);
    EXPECT_EQ(entries.size(), 5u) << statusJson.out;  // four files and the totals
}

TEST_F(CommandSealTest, AQuietRunPrintsNothingAndAVerboseOneKeepsItsTracesOffStandardOutput) {
    writeTree(vault());
    // Even when nothing is printed, the exit status still reports the outstanding seals.
    const auto quiet = quorvantis({"seal", "--quiet", vault().string()});
    EXPECT_EQ(quiet.exitStatus, 2) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    const auto verbose = quorvantis({"seal", "--verbose", "--json", vault().string()});
    EXPECT_EQ(verbose.exitStatus, 2) << verbose.err;
    // Standard output must hold exactly the one JSON record, as a trace line among it would break
    // a program that parses it.
    EXPECT_EQ(jsonLines(verbose.out).size(), 1u);
    EXPECT_NE(verbose.err.find("POST body"), std::string::npos) << "no trace on standard error";
}

TEST_F(CommandSealTest, ProblemsEndWithTheirOwnStatus) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const std::string missing = (work / "no-such-folder").string();
    // Status 3 stands for a command line that cannot be used, status 1 for a valid one whose work
    // fails. The err texts are searched for within the output, so a case may give just the part
    // that matters.
    const std::vector<Case> cases = {
        {"no directory", {"seal"}, 3, "quorvantis seal: Name the one directory to seal.\n"},
        {"two directories", {"seal", "a", "b"}, 3, "quorvantis seal: Name the one directory to seal.\n"},
        {"a bad interval",
         {"seal", "--interval", "0", "x"},
         3,
         "The value of the option --interval is not valid."},
        {"an unknown option", {"seal", "--fast", "x"}, 3, "quorvantis seal: Unknown option --fast.\n"},
        {"a folder that is not there", {"seal", missing}, 1, "cannot be sealed"},
        {"status of a file", {"status", "/etc/hostname"}, 3, "is no directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = quorvantis(c.args);
        EXPECT_EQ(run.exitStatus, c.status) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
