#include <gtest/gtest.h>

#include <fstream>

#include "BackendParam.h"
#include "ServerTestSupport.h"
#include "core/Util.h"
#include "sealserver/DevLedger.h"
#include "sealserver/Maintenance.h"
#include "sealserver/store/OpenStore.h"
#include "support/ForkedRun.h"
#include "support/TestSupport.h"

using sealserver::DevLedger;
using namespace sealtest;

namespace {

sealformat::Digest digestOf(const std::string& text) {
    return *sealformat::digestFromHex(sealtest::hashHex(text));
}

}  // namespace

// The ledger as each store has it: the data directory's file beside the
// SQLite store, a table of the PostgreSQL one.
class LedgerOnEveryStore : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        QV_SKIP_UNLESS_AVAILABLE(GetParam());
        config = configOn(GetParam(), dir.path());
        config.clock = [this] { return tick += 1000; };
    }

    // Opens the ledger afresh, as a restarted service does.
    void reopen() {
        writer.reset();
        file.reset();
        store = sealserver::openSealStore(config);
        if (store->keepsLedger())
            writer = store->tryToLead();
        else
            file = std::make_unique<DevLedger>(dir / "devledger.jsonl", config.clock);
    }

    // Anchors `value` as the root of a round of its own.
    sealformat::Anchor anchor(const sealformat::Digest& value) {
        if (file) return file->anchor(value);
        store->addSingles({"key", {"devledger"}, std::nullopt, std::nullopt, std::nullopt}, {value}, {});
        const auto round = writer->growRound(10);
        writer->closeRound(round->roundId, value);
        return writer->anchorInLedger(writer->pendingAnchors().at(0), config.clock());
    }

    std::vector<DevLedger::Record> records() {
        sealserver::exportDevLedger(config, dir / "exported.jsonl");
        return DevLedger::readRecords(dir / "exported.jsonl");
    }

    testsupport::ScratchDir dir;
    sealserver::ServerConfig config;
    uint64_t tick = 1'700'000'000'000;
    std::unique_ptr<sealserver::SealStore> store;
    std::unique_ptr<sealserver::RoundWriter> writer;
    std::unique_ptr<DevLedger> file;
};

INSTANTIATE_TEST_SUITE_P(Stores, LedgerOnEveryStore, kEveryBackend, backendParamName);

TEST_P(LedgerOnEveryStore, RecordsAreTaggedAndChainedAcrossReopening) {
    std::vector<sealformat::Anchor> anchors;
    reopen();
    anchors.push_back(anchor(digestOf("one")));
    anchors.push_back(anchor(digestOf("two")));
    reopen();
    anchors.push_back(anchor(digestOf("three")));
    const auto records = this->records();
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
        EXPECT_EQ(records[i].time, 1'700'000'000'000u + 1000 * (i + 1));
    }
    EXPECT_EQ(records[1].value, "565301" + sealtest::hashHex("two"));
}

TEST(DevLedgerTable, ARecordIsAppendedOnlyWithItsAnchoringSoARoundIsRecordedOnce) {
    QV_SKIP_UNLESS_AVAILABLE(Backend::Postgresql);
    testsupport::ScratchDir dir;
    const auto config = configOn(Backend::Postgresql, dir.path());
    auto store = sealserver::openSealStore(config);
    store->addSingles({"key", {"devledger"}, std::nullopt, std::nullopt, std::nullopt}, {digestOf("once")},
                      {});
    auto writer = store->tryToLead();
    const auto round = writer->growRound(10);
    writer->closeRound(round->roundId, digestOf("once"));
    const auto pending = writer->pendingAnchors().at(0);
    writer->anchorInLedger(pending, 1000);
    // A second anchoring of the same round (a leader that did not know) is refused whole.
    EXPECT_ANY_THROW(writer->anchorInLedger(pending, 2000));
    ASSERT_EQ(store->ledgerRecords().size(), 1u);
    EXPECT_EQ(store->anchorsOfRound(pending.roundId).size(), 1u);
    // The refusal left the chain whole: the next round links to the first record.
    store->addSingles({"key", {"devledger"}, std::nullopt, std::nullopt, std::nullopt}, {digestOf("next")},
                      {});
    const auto next = writer->growRound(10);
    writer->closeRound(next->roundId, digestOf("next"));
    writer->anchorInLedger(writer->pendingAnchors().at(0), 3000);
    const auto records = store->ledgerRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].previous, records[0].hash);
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
