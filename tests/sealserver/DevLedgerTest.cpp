#include <gtest/gtest.h>

#include <fstream>

#include "ServerTestSupport.h"
#include "core/Util.h"
#include "sealserver/DevLedger.h"
#include "support/ForkedRun.h"
#include "support/TestSupport.h"

using sealserver::DevLedger;

namespace {

sealformat::Digest digestOf(const std::string& text) {
    return *sealformat::digestFromHex(sealtest::hashHex(text));
}

}  // namespace

TEST(DevLedger, RecordsAreTaggedAndChainedAcrossReopening) {
    testsupport::ScratchDir dir;
    const auto file = dir / "ledger.jsonl";
    std::vector<sealformat::Anchor> anchors;
    {
        DevLedger ledger(file);
        anchors.push_back(ledger.anchor(digestOf("one")));
        anchors.push_back(ledger.anchor(digestOf("two")));
    }
    {
        DevLedger reopened(file);
        anchors.push_back(reopened.anchor(digestOf("three")));
    }
    const auto records = DevLedger::readRecords(file);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].previous, std::string(64, '0'));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].id, i + 1);
        if (i > 0) {
            EXPECT_EQ(records[i].previous, records[i - 1].hash);
        }
        EXPECT_EQ(anchors[i].blockchainGeneralName, "Local");
        EXPECT_EQ(anchors[i].instanceName, "devledger");
        EXPECT_EQ(anchors[i].blockChainId, records[i].hash);
        EXPECT_EQ(anchors[i].insertedIntoBlockchainAt, records[i].time);
    }
    EXPECT_EQ(records[1].value, "565301" + sealtest::hashHex("two"));
}

TEST(DevLedger, DropsALastLineCutShortByACrash) {
    testsupport::ScratchDir dir;
    const auto file = dir / "ledger.jsonl";
    { DevLedger(file).anchor(digestOf("kept")); }
    std::ofstream(file, std::ios::app) << R"({"id":2,"previous":"ab)";
    DevLedger ledger(file);
    ledger.anchor(digestOf("next"));
    const auto records = DevLedger::readRecords(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].previous, records[0].hash);
}

TEST(DevLedger, RefusesATamperedLedger) {
    testsupport::ScratchDir dir;
    const auto file = dir / "ledger.jsonl";
    {
        DevLedger ledger(file);
        ledger.anchor(digestOf("a"));
        ledger.anchor(digestOf("b"));
    }
    std::string content = Util::readFileAsText(file);
    const auto at = content.find(sealtest::hashHex("a"));
    ASSERT_NE(at, std::string::npos);
    content[at] = content[at] == '0' ? '1' : '0';
    testsupport::writeFile(file, content);
    EXPECT_THROW(DevLedger{file}, std::runtime_error);
}

TEST(DevLedger, AnAppendThatFailsIsCutBackSoTheChainStillLinks) {
    testsupport::ScratchDir dir;
    const auto file = dir / "ledger.jsonl";
    { DevLedger(file).anchor(digestOf("before")); }
    const auto sizeBefore = std::filesystem::file_size(file);

    // A limit a few bytes past the end: the record is written in part, as on a full disk.
    const auto outcome = testsupport::runForked(
        [&]() -> std::string {
            DevLedger ledger(file);
            try {
                ledger.anchor(digestOf("lost"));
                return "appended despite the limit";
            } catch (const sealserver::AnchorError& error) {
                return std::string(error.what()) +
                       " | size after: " + std::to_string(std::filesystem::file_size(file));
            }
        },
        {.fileSizeLimit = sizeBefore + 40, .standardInput = std::nullopt});

    ASSERT_FALSE(outcome.crashed || outcome.threw) << outcome.message;
    EXPECT_NE(
        outcome.message.find("Cannot append to the development ledger " + file.string() + ": File too large"),
        std::string::npos)
        << outcome.message;
    EXPECT_NE(outcome.message.find("| size after: " + std::to_string(sizeBefore)), std::string::npos)
        << outcome.message;
    { DevLedger(file).anchor(digestOf("after")); }
    const auto records = DevLedger::readRecords(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].previous, records[0].hash);
    EXPECT_EQ(records[1].value, "565301" + sealtest::hashHex("after"));
}
