// quorvantis verify (through the service) and check (without it), one line
// per file with its verdict, against the real local service.
#include <gtest/gtest.h>

#include "E2EFixture.h"
#include "engine/CompanionFiles.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh vault in which one file stands for one cause of success or failure, so a
// verdict can be traced to a single difference. The verdict for a missing file needs no
// preparation: gone.txt is simply never written.
class CommandVerifyTest : public E2EFixture {
protected:
    // sealed.txt and changed.txt sealed, then changed.txt rewritten;
    // unsealed.txt never sealed; foreign.txt sealed by another service.
    void SetUp() override {
        testsupport::writeFile(vault() / "sealed.txt", "sealed");
        testsupport::writeFile(vault() / "changed.txt", "before");
        // The assertion is fatal, so when sealing fails the test body is skipped instead of
        // reporting wrong verdicts.
        ASSERT_EQ(quorvantis({"seal", "--wait", "--interval", "0.2", "--quiet", vault().string()}).exitStatus,
                  0);
        // Rewritten only once the seal of "before" exists. Written earlier, "after" would be the
        // sealed content and the file would verify.
        testsupport::writeFile(vault() / "changed.txt", "after");
        // Created after the sealing run, which would otherwise have sealed it too.
        testsupport::writeFile(vault() / "unsealed.txt", "never");

        fs::create_directories(work / "other");
        SealServerProcess other(work / "other");
        const fs::path foreign = work / "foreign";
        testsupport::writeFile(foreign / "foreign.txt", "elsewhere");
        // The extra environment entry replaces the fixture's own QUORVANTIS_SERVER, so this run
        // registers with the second service while the credentials stay the fixture's.
        const auto sealedElsewhere =
            quorvantis({"seal", "--wait", "--interval", "0.2", "--quiet", foreign.string()}, {},
                       {"QUORVANTIS_SERVER=" + other.url()});
        ASSERT_EQ(sealedElsewhere.exitStatus, 0) << sealedElsewhere.err;
        // File and seal are copied as a pair, so the content still matches the seal. What is left
        // to fail is the record, which the fixture's service never issued.
        fs::copy_file(foreign / "foreign.txt", vault() / "foreign.txt");
        fs::copy_file(foreign / "foreign.txt.seal", vault() / "foreign.txt.seal");
    }
};

TEST_F(CommandVerifyTest, EachFileGetsItsVerdictAndTheReasonOfAFailure) {
    struct Case {
        const char* file;
        int status;
        const char* verdict;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"sealed.txt", 0, "verified", "sealed.txt: verified"},
        {"sealed.txt.seal", 0, "verified", "sealed.txt.seal: verified"},
        {"changed.txt", 1, "changed",
         "changed.txt: NOT verified, changed: it has changed since it was sealed"},
        {"unsealed.txt", 1, "unsealed",
         "unsealed.txt: NOT verified, unsealed: it has no seal (unsealed.txt.seal)"},
        {"gone.txt", 1, "missing", "gone.txt: NOT verified, missing: it does not exist"},
        {"foreign.txt", 1, "unknown record",
         "foreign.txt: NOT verified, unknown record: the sealing service does not know the record its seal "
         "names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Run from inside the vault, so the bare names resolve there and come back in the output
        // just as they were given.
        const auto human = quorvantis({"verify", c.file}, vault());
        EXPECT_EQ(human.exitStatus, c.status) << human.err;
        EXPECT_EQ(human.out, std::string(c.line) + "\n");
        const auto json = quorvantis({"verify", "--json", c.file}, vault());
        EXPECT_EQ(json.exitStatus, c.status) << json.err;
        const std::vector<nlohmann::json> records = jsonLines(json.out);
        // Fatal, because the lines below index the first record.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["file"], c.file);
        EXPECT_EQ(records[0]["verdict"], c.verdict);
        EXPECT_EQ(records[0]["verified"], c.status == 0);
    }
}

TEST_F(CommandVerifyTest, SeveralFilesGetOneLineEachAndOneFailureFailsTheRun) {
    // The failing file stands between two good ones, so a status taken from the last file alone
    // would wrongly be 0. Naming sealed.txt twice shows that repeated names are not merged: three
    // arguments give three records, in argument order.
    const auto run = quorvantis({"verify", "--json", "sealed.txt", "changed.txt", "sealed.txt"}, vault());
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    const std::vector<nlohmann::json> records = jsonLines(run.out);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["verified"], true);
    EXPECT_EQ(records[1]["verdict"], "changed");
    EXPECT_EQ(records[2]["verified"], true);
}

TEST_F(CommandVerifyTest, SealdirNamesEveryFileThatFailedBeforeItsMessage) {
    const auto run = verifyFiles({"sealed.txt", "changed.txt", "unsealed.txt"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err,
              "changed.txt: it has changed since it was sealed.\n"
              "unsealed.txt: it has no seal (unsealed.txt.seal).\n"
              "Error: Not all files could be verified.\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(CommandVerifyTest, CheckRunsTheOfflineCheckerWithItsOwnOptionsAndStatuses) {
    // The local service's own ledger file, which the offline checker reads in place of asking the
    // service.
    const std::string ledger = (work / "server-data" / "devledger.jsonl").string();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"check", "--ledger", ledger, "sealed.txt"}, 0},
        {{"check", "--ledger=" + ledger, "sealed.txt", "changed.txt"}, 1},
        {{"check", "sealed.txt"}, 2},  // no ledger given: the anchor is not checked
        {{"check", "--ledger", ledger, "--", "unsealed.txt"}, 1},  // a file without its seal fails
        {{"check", "--no-such-option", "sealed.txt"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto human = quorvantis(c.args, vault());
        EXPECT_EQ(human.exitStatus, c.status) << human.out << human.err;
        std::vector<std::string> json = c.args;
        // Inserted right after the command word, so that it stays in front of the "--" in the
        // fourth case, behind which it would be read as a file name.
        json.insert(json.begin() + 1, "--json");
        const auto lines = quorvantis(json, vault());
        EXPECT_EQ(lines.exitStatus, c.status);
        // Status 3 stands for a rejected option, where no file was looked at and so no record is
        // demanded.
        if (c.status != 3) {
            EXPECT_FALSE(jsonLines(lines.out).empty());
        }
    }
}

}  // namespace
