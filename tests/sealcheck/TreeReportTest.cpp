#include <fcntl.h>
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
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
        auto sealOf = [](const std::string& content, bool anchored) {
            sealformat::Proof proof = ledgerProof(content, {"sibling"}, nullptr);
            if (anchored) proof.anchor = sealformat::Anchor{"Local", "devledger", std::string(64, 'a'), 1000};
            return sealformat::makeIndividualSeal({proof}).dump();
        };
        put("sealed.txt", "sealed", past);
        put("sealed.txt.seal", sealOf("sealed", true));
        put("sub/pending.txt", "pending", past);
        put("sub/.pending.txt.sealstate", R"({"hash":"","retrievalId":"s1","version":1})");
        put("waiting.txt", "waiting", past);
        put("waiting.txt.seal", sealOf("waiting", false));
        put("unsealed.txt", "unsealed");
        put("changed.txt.seal", sealOf("changed", true), past);
        put("changed.txt", "changed, and edited since");
        put("malformed.txt", "malformed", past);
        put("malformed.txt.seal",
            R"({"isComplete":true,"proofs":[{"operations":[{"opcode":"DOC_SHA256"}]}],"type":"individual"})");
        // A seal whose file was deleted: reported for the file, apart from the files.
        put("gone.txt.seal", sealOf("gone", true));
        // Not files to be sealed: the tools' own names, companions.
        put(".DS_Store", "x");
        put("sealarchive.zip", "x");
        put("sealed.txt.ssig", "x");
    }

    void put(const std::string& name, const std::string& content,
             std::optional<fs::file_time_type> time = std::nullopt) {
        testsupport::writeFile(dir / name, content);
        if (time) fs::last_write_time(dir / name, *time);
    }

    // Runs the program; the report's lines sorted (walk order is the platform's).
    int run(const std::vector<std::string>& args, std::vector<std::string>& lines) {
        std::ostringstream out, err;
        const int status = sealcheck::runSealCheck(args, out, err);
        std::istringstream in(out.str());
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
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        before.push_back(entry.path().string() + "@" +
                         std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count()));

    std::vector<std::string> human;
    EXPECT_EQ(run({root}, human), sealcheck::kFailed);
    const std::vector<std::string> expectedHuman = {
        root + "/changed.txt: changed: modified after it was sealed",
        root + "/gone.txt: orphaned seal: anchored 1970-01-01 00:00:01 UTC (Local devledger)",
        root + "/malformed.txt: seal malformed: The seal file " + root +
            "/malformed.txt.seal is malformed: Proof 1, operation 1: member \"docHash\" is missing.",
        root + "/sealed.txt: sealed",
        root + "/sub/pending.txt: pending",
        root + "/unsealed.txt: unsealed",
        root + "/waiting.txt: pending",
        root + ": 6 files: 1 sealed, 2 pending, 1 unsealed, 1 changed, 1 seal malformed, 1 orphaned seal",
    };
    EXPECT_EQ(human, expectedHuman);

    std::vector<std::string> json;
    EXPECT_EQ(run({"--json", root}, json), sealcheck::kFailed);
    ASSERT_EQ(json.size(), 8u);
    EXPECT_EQ(json[0], "{\"anchoredAt\":\"1970-01-01T00:00:01Z\",\"file\":\"" + root +
                           "/gone.txt\",\"reason\":\"anchored 1970-01-01 00:00:01 UTC (Local "
                           "devledger)\",\"state\":\"orphaned seal\"}");
    EXPECT_EQ(json[1],
              "{\"file\":\"" + root +
                  "/changed.txt\",\"reason\":\"modified after it was sealed\",\"state\":\"changed\"}");
    EXPECT_EQ(json[4], "{\"file\":\"" + root + "/sub/pending.txt\",\"state\":\"pending\"}");
    EXPECT_EQ(json[7], "{\"totals\":{\"changed\":1,\"directory\":\"" + root +
                           "\",\"files\":6,\"malformed\":1,\"orphaned\":1,\"pending\":2,\"sealed\":1,"
                           "\"unsealed\":1}}");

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
        if (entry.file.ends_with("/sealed.txt")) states.push_back(sealcheck::treeStateName(entry.state));
    };
    sealcheck::reportTree(dir.path(), sealcheck::ContentCheck::Times, collect);
    const sealcheck::TreeTotals totals =
        sealcheck::reportTree(dir.path(), sealcheck::ContentCheck::Hash, collect);
    EXPECT_EQ(states, (std::vector<std::string>{"sealed", "changed"}));
    EXPECT_EQ(totals.changed, 2u);
}

TEST_F(TreeReportTest, OnlySealedFilesExitZeroAndPendingOnesTwo) {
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
    ASSERT_EQ(::mkfifo((dir / "many" / "f0.seal").c_str(), 0600), 0);
    const sealcheck::TreeTotals totals = sealcheck::reportTree(dir / "many", sealcheck::ContentCheck::Times,
                                                               [](const sealcheck::TreeEntry&) {});
    EXPECT_EQ(totals.files, 90u);
    EXPECT_EQ(totals.unsealed, 29u);
    EXPECT_EQ(totals.pending, 30u);
    EXPECT_EQ(totals.malformed, 31u);  // the FIFO reads as an empty seal
}

// Which companions left behind count as an orphaned seal, and what the
// report says of each.
TEST_F(TreeReportTest, ASealWhoseFileIsGoneIsReportedWithItsTimes) {
    const std::string root = (dir / "left").string();
    sealformat::Proof first = ledgerProof("two", {}, nullptr);
    first.anchor = sealformat::Anchor{"Local", "devledger", std::string(64, 'a'), 1767225600000};
    sealformat::Proof second = ledgerProof("two", {}, nullptr);
    second.anchor = sealformat::Anchor{"Ethereum", "4", "0x" + std::string(64, 'b'), 1767225540000};
    put("left/two.txt.seal", sealformat::makeIndividualSeal({first, second}).dump());
    put("left/waiting.txt.seal", sealformat::makeIndividualSeal({ledgerProof("w", {}, nullptr)}).dump());
    const timespec written[2] = {{1772323200, 0}, {1772323200, 0}};  // 2026-03-01 00:00:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "left/waiting.txt.seal").c_str(), written, 0), 0);
    put("left/broken.txt.seal", "{");
    // Not orphaned seals: its file is there as a folder; a previous seal, a
    // signature and a state file of gone files; a name never sealed; a
    // temporary of a killed writer.
    fs::create_directories(dir / "left/folder.txt");
    put("left/folder.txt.seal", "{");
    put("left/old.txt.previous.1.seal", "{");
    put("left/old.txt.ssig", "x");
    put("left/.old.txt.sealstate", "{}");
    put("left/sealarchive.zip.seal", "{");
    put("left/.two.txt.seal.~0123456789ab.tmp.seal", "{");

    std::vector<sealcheck::TreeEntry> entries;
    const sealcheck::TreeTotals totals =
        sealcheck::reportTree(root, sealcheck::ContentCheck::Hash,
                              [&](const sealcheck::TreeEntry& entry) { entries.push_back(entry); });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.file < b.file; });

    struct Expected {
        std::string file;
        std::string reason;
        std::optional<uint64_t> anchoredAtMs;
    };
    const std::vector<Expected> expected = {
        {root + "/broken.txt",
         "The seal file " + root + "/broken.txt.seal is malformed: it is not valid JSON.", std::nullopt},
        {root + "/two.txt",
         "anchored 2026-01-01 00:00:00 UTC (Local devledger); 2025-12-31 23:59:00 UTC (Ethereum 4)",
         1767225540000},
        {root + "/waiting.txt", "not anchored, written 2026-03-01 00:00:00 UTC", std::nullopt},
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(entries[i].file, expected[i].file);
        EXPECT_EQ(entries[i].state, sealcheck::TreeState::Orphaned);
        EXPECT_EQ(entries[i].reason, expected[i].reason);
        EXPECT_EQ(entries[i].anchoredAtMs, expected[i].anchoredAtMs);
    }
    EXPECT_EQ(totals.orphaned, 3u);
    EXPECT_EQ(totals.files, 0u);
    EXPECT_EQ(totals.verdict(), sealcheck::Verdict::Verified);
}
