/*
 * Runs the seal verifier command through the scanner's callSealVerifier and checks the text it
 * returns, the error it raises and the files it leaves. Inputs are written to one scratch
 * directory and named on the command line with a leading "@", while TMPDIR points at another,
 * which must be empty again after each checked call.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "core/ProcessingException.h"
#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using enginetest::ScannerRig;
using nlohmann::json;
using testsupport::EnvironmentVariable;
using testsupport::ScratchDir;
using testsupport::sha256HexOf;
using testsupport::writeFile;

namespace {

constexpr const char* kProgram = "./com.quorvantis.vs.test.SealVerifier.exe";

// Keeps the verifier's result files inside a scratch directory.
struct SealVerifierBridgeTest : ::testing::Test {
    // Kept apart from dir, so that the input files written there do not disturb the check for
    // leftovers.
    ScratchDir tmp;
    ScratchDir dir;
    ScannerRig rig{"http://127.0.0.1:9"};
    // Must be declared after tmp, because members are initialized in order of declaration and this
    // one reads its path.
    EnvironmentVariable tmpdir{"TMPDIR", tmp.path().string()};
};

TEST_F(SealVerifierBridgeTest, ReturnsTheResultFileAndRemovesIt) {
    const std::vector<std::string> hashes = {sha256HexOf("a"), sha256HexOf("b")};
    // The hashes go in as one comma-separated line, in the reverse of the order the bulk seal was
    // built with.
    writeFile(dir / "hashes", hashes[1] + "," + hashes[0]);
    writeFile(dir / "bulk", FakeSealService::completeBulkSeal("B", hashes).dump());
    const std::string text = rig.scanner.callSealVerifier(
        {kProgram, "--getIndividualSeals", "@" + (dir / "hashes").string(), "@" + (dir / "bulk").string()});
    const json seals = json::parse(text);
    ASSERT_TRUE(seals.is_array());
    EXPECT_EQ(seals.size(), 2u);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(SealVerifierBridgeTest, FailingCommandIsAnErrorAndCanBeFollowedByAnotherRun) {
    try {
        rig.scanner.callSealVerifier(
            {kProgram, "--getIndividualSeals", "@" + (dir / "missing").string(), "x"});
        FAIL() << "no error";
    } catch (const ProcessingException& error) {
        EXPECT_STREQ(error.what(), "Error in SealVerifier.");
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    writeFile(dir / "hashes", sha256HexOf("a"));
    writeFile(dir / "bulk", FakeSealService::completeBulkSeal("B", {sha256HexOf("a")}).dump());
    // The same scanner is used again with valid input, so a failed run must leave no state that
    // spoils the next.
    EXPECT_EQ(json::parse(rig.scanner.callSealVerifier({kProgram, "--getIndividualSeals",
                                                        "@" + (dir / "hashes").string(),
                                                        "@" + (dir / "bulk").string()}))
                  .size(),
              1u);
}

}  // namespace
