/*
 * Checks what the scanner's updateSeal does to the seal file, the state file, the FileToSeal in
 * memory and the status shown to the user. A complete seal ends the need for the state file, an
 * incomplete one is recorded in it, and a seal that is malformed or cannot be written must leave
 * earlier files as they were and report no success.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "core/ProcessingException.h"
#include "support/ForkedRun.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using enginetest::readText;
using enginetest::ScannerRig;
using nlohmann::json;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Status = UIInterface::ValidityStatus;

namespace {

// No request reaches a service in these tests.
constexpr const char* kNoService = "http://127.0.0.1:9";

// Gives each test a file with contents, a hash and both retrieval ids, but no seal file or state
// file; tests that need those write them first.
struct UpdateSealTest : ::testing::Test {
    ScratchDir dir;
    ScannerRig rig{kNoService};
    FileToSeal file{dir / "a.txt", dir / ".a.txt.sealstate", dir / "a.txt.seal"};

    void SetUp() override {
        writeFile(file.path, "contents");
        file.hash = std::vector<uint8_t>(32, 1);
        file.retrievalId = "B1.0";
        file.bulkSealId = "B1";
    }
};

TEST_F(UpdateSealTest, CompleteSealReplacesTheStateFileAndReportsValid) {
    // The first round shows that a missing state file is no error. The second also finds the seal
    // file of the first round and must replace it.
    for (bool stateFileThere : {false, true}) {
        SCOPED_TRACE(stateFileThere);
        if (stateFileThere) writeFile(file.stateFile, "{}");
        const json seal = {{"type", "individual"}, {"isComplete", true}, {"proofs", json::array()}};
        rig.scanner.updateSeal(file, seal);
        EXPECT_EQ(readText(file.sealFile), R"({"isComplete":true,"proofs":[],"type":"individual"})");
        EXPECT_FALSE(fs::exists(file.stateFile));
        EXPECT_EQ(file.seal, seal);
    }
    // One Valid per round.
    EXPECT_EQ(rig.ui.statusesOf("a.txt"), (std::vector<Status>{Status::Valid, Status::Valid}));
}

TEST_F(UpdateSealTest, IncompleteSealIsKeptInTheStateFileToo) {
    const json seal = {{"type", "individual"}, {"isComplete", false}};
    rig.scanner.updateSeal(file, seal);
    EXPECT_EQ(readText(file.sealFile), seal.dump());
    const json state = json::parse(readText(file.stateFile));
    EXPECT_EQ(state["seal"], seal);
    // The ids are stored along with the seal, so the state file still tells where to ask for the
    // complete one.
    EXPECT_EQ(state["retrievalId"], "B1.0");
    EXPECT_EQ(state["bulkSealId"], "B1");
    // An incomplete seal is not yet reported as valid, nor as anything else.
    EXPECT_TRUE(rig.ui.statuses.empty());
}

// A full disk or a quota fails the seal's write after its temporary exists:
// the earlier seal and the state file, the only way back to the seal, stay.
TEST_F(UpdateSealTest, ASealWriteFailingMidwayKeepsTheEarlierSealAndTheStateFile) {
    writeFile(file.sealFile, "earlier seal");
    writeFile(file.stateFile, "state");
    const json seal = {{"type", "individual"}, {"isComplete", true}, {"note", std::string(4096, 'n')}};
    const testsupport::ForkedOutcome outcome =
        testsupport::runWithFileSizeLimit(1024, [&] { rig.scanner.updateSeal(file, seal); });
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.message, "Write error 'File too large' while writing " + file.sealFile.string() + " .");
    EXPECT_EQ(readText(file.sealFile), "earlier seal");
    EXPECT_EQ(readText(file.stateFile), "state");
    // The three entries are a.txt, the seal file and the state file; a temporary left behind would
    // be a fourth.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 3);
}

TEST_F(UpdateSealTest, MalformedSealLeavesNoSealFileBehind) {
    // A seal file written anyway would make the next scan take the file as sealed.
    EXPECT_THROW(rig.scanner.updateSeal(file, json{{"type", "Individual"}}), ProcessingException);
    // The call above has a type in the wrong case, this one has none at all.
    EXPECT_THROW(rig.scanner.updateSeal(file, json{{"isComplete", true}}), ProcessingException);
    EXPECT_FALSE(fs::exists(file.sealFile));
    // The seal in memory stays unset too, so the object does not claim a seal that was refused.
    EXPECT_FALSE(file.seal);
}

TEST_F(UpdateSealTest, UnwritableSealFileIsAnError) {
    // The directory "gone" does not exist, so the write fails at once, unlike the one that breaks
    // off midway.
    file.sealFile = dir / "gone" / "a.txt.seal";
    try {
        rig.scanner.updateSeal(file, json{{"type", "individual"}, {"isComplete", true}});
        FAIL() << "no error";
    } catch (const ProcessingException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Write error 'No such file or directory' while writing " + file.sealFile.string() + " .");
    }
    // Valid may be reported only once the seal is on disk.
    EXPECT_TRUE(rig.ui.statuses.empty());
}

}  // namespace
