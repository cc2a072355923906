/*
 * Pins the JSON form in which a FileToSeal keeps its state, and how loadState reads that form
 * back. The tests write objects with toJson and compare the exact text, load such output into a
 * blank object, and feed in malformed states that must be refused with a telling message. All of
 * it happens in memory: the paths given to the objects serve only as names.
 */
#include <gtest/gtest.h>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/FileToSeal.h"

using nlohmann::json;

namespace {

const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

FileToSeal blank() { return FileToSeal("/data/a.txt", "/data/.a.txt.sealstate", "/data/a.txt.seal"); }

TEST(FileToSealTest, StateObjectHasItsMembersInByteOrder) {
    // A hash that is not set yet is still written, as an empty string, whereas unset ids and an
    // unset seal are left out instead of appearing as null.
    FileToSeal empty = blank();
    EXPECT_EQ(empty.toJson().dump(), R"({"hash":"","version":1})");

    FileToSeal registered = blank();
    registered.hash = Util::fromHex(kEmptyHash);
    registered.retrievalId = "R";
    registered.bulkSealId = "B";
    EXPECT_EQ(registered.toJson().dump(),
              R"({"bulkSealId":"B","hash":")" + kEmptyHash + R"(","retrievalId":"R","version":1})");

    registered.seal = json{{"type", "individual"}, {"isComplete", false}, {"proofs", json::array()}};
    EXPECT_EQ(registered.toJson().dump(), R"({"bulkSealId":"B","hash":")" + kEmptyHash +
                                              R"(","retrievalId":"R","seal":{"isComplete":false,"proofs":[],)"
                                              R"("type":"individual"},"version":1})");
}

TEST(FileToSealTest, LoadStateTakesOverWhatToJsonWrote) {
    FileToSeal original = blank();
    original.hash = Util::fromHex(kEmptyHash);
    original.retrievalId = "B7.3";
    original.bulkSealId = "B7";
    original.seal = json{{"type", "bulk"}};

    FileToSeal loaded = blank();
    loaded.loadState(original.toJson(), "/data/.a.txt.sealstate");
    EXPECT_EQ(loaded.hash, original.hash);
    EXPECT_EQ(loaded.retrievalId, original.retrievalId);
    EXPECT_EQ(loaded.bulkSealId, original.bulkSealId);
    EXPECT_EQ(loaded.seal, original.seal);

    FileToSeal bare = blank();
    // Loading must also clear what the state lacks. Without that, an object that already held an
    // id would keep "stale" beside the newly loaded hash.
    bare.retrievalId = "stale";
    bare.loadState(json{{"version", 1}, {"hash", kEmptyHash}}, "s");
    EXPECT_FALSE(bare.retrievalId);
    EXPECT_FALSE(bare.bulkSealId);
    EXPECT_FALSE(bare.seal);
}

TEST(FileToSealTest, LoadStateRejectsWhatThisSystemNeverWrites) {
    struct Case {
        const char* name;
        json state;
        std::string message;  // a part of the expected message
    };
    // Each row breaks one rule. "abcd" is valid hexadecimal but only two bytes long, and a null id
    // counts as a member of the wrong type, not as an absent one.
    const std::vector<Case> cases = {
        {"version 2", {{"version", 2}, {"hash", kEmptyHash}}, "Unsupported seal file version."},
        {"version 0.5", {{"version", 0.5}, {"hash", kEmptyHash}}, "Unsupported seal file version."},
        {"no version", {{"hash", kEmptyHash}}, "member \"version\" is missing"},
        {"text version", {{"version", "1"}, {"hash", kEmptyHash}}, "member \"version\" is not a number"},
        {"no hash", {{"version", 1}}, "member \"hash\" is missing"},
        {"numeric hash", {{"version", 1}, {"hash", 5}}, "member \"hash\" is not a string"},
        {"non-hex hash", {{"version", 1}, {"hash", "zz"}}, "member \"hash\" is not hexadecimal"},
        {"short hash", {{"version", 1}, {"hash", "abcd"}}, "member \"hash\" is not a SHA-256 value"},
        {"numeric retrieval id",
         {{"version", 1}, {"hash", kEmptyHash}, {"retrievalId", 3}},
         "member \"retrievalId\" is not a string"},
        {"null bulk id",
         {{"version", 1}, {"hash", kEmptyHash}, {"bulkSealId", nullptr}},
         "member \"bulkSealId\" is not a string"},
        {"array", json::array({1}), "it is not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileToSeal file = blank();
        try {
            file.loadState(c.state, "/data/.a.txt.sealstate");
            // Unlike FAIL, this does not return from the test, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const ProcessingException& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            // This is a prefix test: an unsupported version need not name the state file, but each
            // other message must.
            if (c.message.rfind("Unsupported", 0) != 0) {
                EXPECT_NE(std::string(error.what()).find("/data/.a.txt.sealstate"), std::string::npos);
            }
        }
        // Some rows hold a valid hash and fail on a later member, such as the numeric retrieval
        // id. The hash must stay empty there too, so a refused state is not taken over halfway.
        EXPECT_TRUE(file.hash.empty());
    }
}

}  // namespace
