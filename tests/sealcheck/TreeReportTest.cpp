/*
 * Checks how a directory tree of files and their seals is sorted into states, and which exit
 * status follows. Before each test the fixture writes a new tree in a scratch directory; its write
 * times matter as much as its contents, because a file newer than its seal counts as changed. Some
 * tests go through runSealCheck and compare sorted output lines, others call reportTree and look
 * at the entries passed to the callback or at the totals it returns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "SealCheckFixtures.h"
#include "sealcheck/SealCheckProgram.h"
#include "sealcheck/TreeReport.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace sealchecktest;

namespace {

// A tree with one file in each state, and names the report must skip.
class TreeReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Files meant to be older than their seals get this time. A full hour keeps the order
        // clear even where write times are stored coarsely.
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
        auto sealOf = [](const std::string& content, bool anchored) {
            sealformat::Proof proof = ledgerProof(content, {"sibling"}, nullptr);
            // The anchor decides the state: with it the seal is complete and the file sealed,
            // without it the file is pending, as waiting.txt shows.
            if (anchored) proof.anchor = sealformat::Anchor{"Local", "devledger", std::string(64, 'a'), 1000};
            return sealformat::makeIndividualSeal({proof}).dump();
        };
        put("sealed.txt", "sealed", past);
        put("sealed.txt.seal", sealOf("sealed", true));
        put("sub/pending.txt", "pending", past);
        // A state companion without any seal is enough for pending. Its name is the file's name
        // with a dot in front and .sealstate behind.
        put("sub/.pending.txt.sealstate", R"({"hash":"","retrievalId":"s1","version":1})");
        put("waiting.txt", "waiting", past);
        put("waiting.txt.seal", sealOf("waiting", false));
        put("unsealed.txt", "unsealed");
        // Here the times are the other way round: the seal is an hour old and the file is written
        // now. The content differs as well, so hashing comes to the same state as comparing times.
        put("changed.txt.seal", sealOf("changed", true), past);
        put("changed.txt", "changed, and edited since");
        put("malformed.txt", "malformed", past);
        put("malformed.txt.seal",
            R"({"isComplete":true,"proofs":[{"operations":[{"opcode":"DOC_SHA256"}]}],"type":"individual"})");
        // Not files to be sealed: companions of missing files, the tools' own names.
        put(".DS_Store", "x");
        put("sealarchive.zip", "x");
        put("gone.txt.seal", sealOf("gone", true));
        put("sealed.txt.ssig", "x");
    }

    void put(const std::string& name, const std::string& content,
             std::optional<fs::file_time_type> time = std::nullopt) {
        // Without a time the file keeps the moment of writing, which is later than past.
        testsupport::writeFile(dir / name, content);
        if (time) fs::last_write_time(dir / name, *time);
    }

    // Runs the program; the report's lines sorted (walk order is the platform's).
    int run(const std::vector<std::string>& args, std::vector<std::string>& lines) {
        std::ostringstream out, err;
        const int status = sealcheck::runSealCheck(args, out, err);
        std::istringstream in(out.str());
        // Lines are added to what the caller already holds, so a vector used for a second run has
        // to be cleared first.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(err.str(), "");
        return status;
    }

    testsupport::ScratchDir dir;
};

}  // namespace

TEST_F(TreeReportTest, ReportsEachStateInBothFormatsAndChangesNothing) {
    const std::string root = dir.path().string();
    std::vector<std::string> before;
    // The walk also yields the directory sub, whose write time moves when a file in it is created
    // or removed.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        before.push_back(entry.path().string() + "@" +
                         std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count()));

    std::vector<std::string> human;
    EXPECT_EQ(run({root}, human), sealcheck::kFailed);
    // The summary sorts last because ':' comes after '/' in ASCII.
    const std::vector<std::string> expectedHuman = {
        root + "/changed.txt: changed: modified after it was sealed",
        root + "/malformed.txt: seal malformed: The seal file " + root +
            "/malformed.txt.seal is malformed: Proof 1, operation 1: member \"docHash\" is missing.",
        root + "/sealed.txt: sealed",
        root + "/sub/pending.txt: pending",
        root + "/unsealed.txt: unsealed",
        root + "/waiting.txt: pending",
        root + ": 6 files: 1 sealed, 2 pending, 1 unsealed, 1 changed, 1 seal malformed",
    };
    EXPECT_EQ(human, expectedHuman);

    std::vector<std::string> json;
    EXPECT_EQ(run({"--json", root}, json), sealcheck::kFailed);
    // Six files and one totals line. A wrong count ends the test here, before the indexes below
    // could run past the vector.
    ASSERT_EQ(json.size(), 7u);
    EXPECT_EQ(json[0],
              "{\"file\":\"" + root +
                  "/changed.txt\",\"reason\":\"modified after it was sealed\",\"state\":\"changed\"}");
    // In path order sub/pending.txt follows changed, malformed and sealed, hence index 3. A
    // pending entry has no reason member.
    EXPECT_EQ(json[3], "{\"file\":\"" + root + "/sub/pending.txt\",\"state\":\"pending\"}");
    EXPECT_EQ(json[6], "{\"totals\":{\"changed\":1,\"directory\":\"" + root +
                           "\",\"files\":6,\"malformed\":1,\"pending\":2,\"sealed\":1,\"unsealed\":1}}");

    std::vector<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        after.push_back(entry.path().string() + "@" +
                        std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count()));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

TEST_F(TreeReportTest, HashingFindsContentChangedBehindAnOlderTime) {
    // Same time as before the edit: only the content tells.
    const auto time = fs::last_write_time(dir / "sealed.txt");
    put("sealed.txt", "sealed, but edited", time);
    std::vector<std::string> states;
    const auto collect = [&](const sealcheck::TreeEntry& entry) {
        // The slash keeps out unsealed.txt, whose name also ends in sealed.txt.
        if (entry.file.ends_with("/sealed.txt")) states.push_back(sealcheck::treeStateName(entry.state));
    };
    sealcheck::reportTree(dir.path(), sealcheck::ContentCheck::Times, collect);
    const sealcheck::TreeTotals totals =
        sealcheck::reportTree(dir.path(), sealcheck::ContentCheck::Hash, collect);
    // One entry for each run: comparing times still says sealed, hashing says changed.
    EXPECT_EQ(states, (std::vector<std::string>{"sealed", "changed"}));
    EXPECT_EQ(totals.changed, 2u);
}

TEST_F(TreeReportTest, OnlySealedFilesExitZeroAndPendingOnesTwo) {
    // What stays is sealed.txt beside the names the report skips, so a leftover such as
    // gone.txt.seal must not affect the status either.
    for (const char* name :
         {"sub/pending.txt", "sub/.pending.txt.sealstate", "waiting.txt", "waiting.txt.seal", "unsealed.txt",
          "changed.txt", "changed.txt.seal", "malformed.txt", "malformed.txt.seal"})
        fs::remove(dir / name);
    std::vector<std::string> lines;
    EXPECT_EQ(run({dir.path().string()}, lines), sealcheck::kAllVerified);
    put("unsealed.txt", "new");
    lines.clear();
    EXPECT_EQ(run({dir.path().string()}, lines), sealcheck::kNotYet);
}

TEST_F(TreeReportTest, ALargeDirectoryGetsTheSameStatesAndAFifoInASealsPlaceDoesNotHang) {
    // Enough files that helper threads take part; every third one in each state.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const std::string sealed = sealformat::makeIndividualSeal({ledgerProof("many", {}, nullptr)}).dump();
    for (int i = 0; i < 90; ++i) {
        const std::string name = "many/f" + std::to_string(i);
        put(name, "many", past);
        if (i % 3 == 1) put(name + ".seal", sealed);                   // pending: not anchored
        if (i % 3 == 2) put(name + ".seal", "{\"isComplete\":true}");  // malformed
    }
    // Opening a FIFO for reading normally blocks until a writer opens it, and here none does. It
    // stands in for the seal of f0, one of the 30 files without one, so 30 unsealed and 30
    // malformed become 29 and 31.
    ASSERT_EQ(::mkfifo((dir / "many" / "f0.seal").c_str(), 0600), 0);
    const sealcheck::TreeTotals totals = sealcheck::reportTree(dir / "many", sealcheck::ContentCheck::Times,
                                                               [](const sealcheck::TreeEntry&) {});
    EXPECT_EQ(totals.files, 90u);
    EXPECT_EQ(totals.unsealed, 29u);
    EXPECT_EQ(totals.pending, 30u);
    EXPECT_EQ(totals.malformed, 31u);  // the FIFO reads as an empty seal
}
