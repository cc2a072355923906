/*
 * Checks how SealFiles judges whether a seal is complete, refuses malformed seals, and saves and
 * reloads a file's state. The completeness tests work on JSON in memory; the state file tests
 * build a FileToSeal inside a scratch directory and compare what lands on disk byte for byte.
 * Failures are expected as ProcessingException with an exact message, so rewording a message
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/SealFiles.h"
#include "support/ForkedRun.h"
#include "support/TestSupport.h"

using nlohmann::json;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

json individual(bool complete) { return {{"type", "individual"}, {"isComplete", complete}}; }
// The anchor is itself a seal, so calls can be nested to build a chain of any depth.
json bulk(const json& anchor) { return {{"type", "bulk"}, {"anchorSeal", anchor}}; }

TEST(SealFilesTest, CompletenessFollowsTypeAndAnchorToAnyDepth) {
    struct Case {
        const char* name;
        json seal;
        bool complete;
    };
    // A bulk seal is as complete as the seal its anchors end in: with three bulk layers around
    // individual(true) the answer comes from that innermost flag. A missing flag or anchor means
    // incomplete, not malformed.
    const std::vector<Case> cases = {
        {"individual without flag", {{"type", "individual"}}, false},
        {"individual complete", individual(true), true},
        {"individual incomplete", individual(false), false},
        {"bulk without anchor", {{"type", "bulk"}}, false},
        {"bulk with complete anchor", bulk(individual(true)), true},
        {"bulk with incomplete anchor", bulk(individual(false)), false},
        {"nested three deep", bulk(bulk(bulk(individual(true)))), true},
        {"nested without final anchor", bulk(bulk(json{{"type", "bulk"}})), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SealFiles::isComplete(c.seal, "x"), c.complete);
    }
}

TEST(SealFilesTest, MalformedSealsAreErrorsNamingOriginAndMember) {
    struct Case {
        const char* name;
        json seal;
        std::string message;
    };
    // Types are matched by exact case, and the unknown type is the one message here without the
    // origin. The text anchor shows that an error inside an anchor is reported under the origin of
    // the outer seal.
    const std::vector<Case> cases = {
        {"wrong case", {{"type", "Bulk"}}, "Unknown seal type."},
        {"no type",
         {{"isComplete", true}},
         "The seal in /d/a.seal is malformed: member \"type\" is missing."},
        {"numeric type",
         {{"type", 1}},
         "The seal in /d/a.seal is malformed: member \"type\" is not a string."},
        {"text flag",
         {{"type", "individual"}, {"isComplete", "yes"}},
         "The seal in /d/a.seal is malformed: member \"isComplete\" is not a boolean."},
        {"array", json::array(), "The seal in /d/a.seal is malformed: it is not a JSON object."},
        {"null", nullptr, "The seal in /d/a.seal is malformed: it is not a JSON object."},
        {"anchor is text",
         {{"type", "bulk"}, {"anchorSeal", "x"}},
         "The seal in /d/a.seal is malformed: it is not a JSON object."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            SealFiles::isComplete(c.seal, "/d/a.seal");
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "accepted";
        } catch (const ProcessingException& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(SealFilesTest, StateFileIsWrittenCompactAndReadBack) {
    ScratchDir dir;
    FileToSeal file(dir / "a.txt", dir / ".a.txt.sealstate", dir / "a.txt.seal");
    file.hash = std::vector<uint8_t>(32, 0xab);
    file.retrievalId = "B1.0";
    file.bulkSealId = "B1";
    file.seal = json{{"type", "individual"}, {"note", "caf\xc3\xa9"}};
    SealFiles::writeStateFile(file);
    // The expected text below is built with the same toHex, so this pins its output independently:
    // 0xab must give "ab".
    ASSERT_EQ(Util::toHex(file.hash).substr(0, 4), "abab");
    // Keys come out in alphabetical order without spaces, and the accented letter stays as its two
    // raw UTF-8 bytes. Those bytes need an ordinary literal, since a raw string does not interpret
    // \x escapes.
    EXPECT_EQ(Util::readFileAsText(file.stateFile), R"({"bulkSealId":"B1","hash":")" +
                                                        Util::toHex(file.hash) +
                                                        R"(","retrievalId":"B1.0","seal":{"note":"caf)"
                                                        "\xc3\xa9"
                                                        R"(","type":"individual"},"version":1})");

    // Starts with just the three paths, so the hash, both ids and the seal can come from nowhere
    // but the state file.
    FileToSeal loaded(file.path, file.stateFile, file.sealFile);
    SealFiles::loadStateFile(loaded);
    EXPECT_EQ(loaded.toJson(), file.toJson());
}

// A full disk or a quota fails the write after the temporary exists.
TEST(SealFilesTest, AStateFileWriteFailingMidwayKeepsTheEarlierStateFile) {
    ScratchDir dir;
    FileToSeal file(dir / "a.txt", dir / ".a.txt.sealstate", dir / "a.txt.seal");
    file.hash = std::vector<uint8_t>(32, 0xab);
    // The note alone is 4096 bytes, so the state text cannot fit within the limit of 1024 set
    // below.
    file.seal = json{{"type", "individual"}, {"note", std::string(4096, 'n')}};
    writeFile(file.stateFile, "earlier state");
    const testsupport::ForkedOutcome outcome =
        testsupport::runWithFileSizeLimit(1024, [&] { SealFiles::writeStateFile(file); });
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.message,
              "Write error 'File too large' while writing " + file.stateFile.string() + " .");
    EXPECT_EQ(Util::readFileAsText(file.stateFile), "earlier state");
    // The one entry is the state file, as a.txt is never created here; a temporary left behind
    // would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SealFilesTest, UnreadableStateFileNamesTheFile) {
    ScratchDir dir;
    FileToSeal file(dir / "a.txt", dir / ".a.txt.sealstate", dir / "a.txt.seal");
    writeFile(file.stateFile, "{\"version\":1,");
    try {
        SealFiles::loadStateFile(file);
        FAIL() << "accepted";
    } catch (const ProcessingException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The state file " + file.stateFile.string() + " is not valid JSON.");
    }
}

}  // namespace
