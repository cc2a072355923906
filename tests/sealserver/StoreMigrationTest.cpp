/*
 * Fills a SQLite store through a running server, copies it into PostgreSQL with the server
 * program's migration option, and checks that a second server on the copy answers as the first
 * did. The first server is gone before the copy starts, and the copy is complete before the second
 * server opens the target. The ids and reply texts kept from the first phase are what the second
 * phase is compared with.
 */
#include <gtest/gtest.h>

#include "BackendParam.h"
#include "ServerTestSupport.h"
#include "sealserver/DevLedger.h"
#include "sealserver/Maintenance.h"
#include "support/TestSupport.h"

using namespace sealtest;

namespace {

std::vector<std::string> sealTexts(int port, const std::vector<std::string>& ids) {
    std::vector<std::string> texts;
    for (const auto& id : ids) texts.push_back(call(port, "getseal", {{"retrievalIds", id}}).text);
    return texts;
}

}  // namespace

TEST(StoreMigration, ASqliteStoreMovesIntoPostgresqlWithItsIdsSealsAndLedger) {
    QV_SKIP_UNLESS_AVAILABLE(Backend::Postgresql);
    testsupport::ScratchDir dir;
    uint64_t tick = 1'700'000'000'000;
    // Both configurations copy this lambda, but the copies refer to the one `tick`, so time goes
    // on across the move instead of starting again. `tick` has to outlive both servers.
    auto clock = [&tick] { return tick += 1000; };
    auto sqlite = configOn(Backend::Sqlite, dir / "data");
    sqlite.clock = clock;
    // Sent before and after the move with the same requestId, so the second sending has to find
    // the moved registrations.
    const Params retried{{"hashes", joined(someHashes(2, "retried"))}, {"requestId", "move-1"}};
    std::vector<std::string> ids;
    std::string retriedAnswer;
    std::vector<std::string> before;
    {
        InProcessServer server(sqlite);
        // The reply outlives the loop: a range over a member of a temporary would not.
        const Reply singles = call(server.port(), "register", {{"hashes", joined(someHashes(3, "moved"))}});
        for (const auto& d : singles.json.at("documents")) ids.push_back(d["retrievalId"]);
        const auto bulk =
            call(server.port(), "register", {{"hashes", joined(someHashes(5, "bulk"))}, {"mode", "bulkSeal"}})
                .json["bulkSeal"];
        ids.push_back(bulk["retrievalId"]);
        ids.push_back(bulk["memberRetrievalIdTo"]);
        ASSERT_EQ(server.anchor(), 1u);
        retriedAnswer = call(server.port(), "register", retried).text;  // waits for the next round
        before = sealTexts(server.port(), ids);
    }

    auto postgres = configOn(Backend::Postgresql, dir / "unused");
    postgres.clock = clock;
    const std::vector<std::string> migrate = {
        "--data-dir",       (dir / "unused").string(),
        "--store-conninfo", postgres.store.conninfo,
        "--store-migrate",  "sqlite:" + (dir / "data" / "seals.sqlite").string()};
    const auto moved = testsupport::runProgram(testsupport::binPath("quorvantis-sealserver"), migrate);
    ASSERT_EQ(moved.exitStatus, 0) << moved.err;
    // The six are three singles, one for the whole bulk tree and two from the retried request,
    // which came after the single round.
    EXPECT_NE(moved.out.find("Copied 6 registrations, 1 rounds, 1 anchorings and 1 ledger records"),
              std::string::npos)
        << moved.out;

    {
        InProcessServer server(postgres);
        EXPECT_EQ(sealTexts(server.port(), ids), before);
        EXPECT_EQ(call(server.port(), "register", retried).text, retriedAnswer);
        // Six registrations were copied, so the next id is s7. Had the retry above registered its
        // two hashes again, this would be a later number.
        EXPECT_EQ(
            call(server.port(), "register", {{"hashes", hashHex("new")}}).json["documents"][0]["retrievalId"],
            "s7");
        EXPECT_EQ(server.anchor(), 1u);
    }
    sealserver::exportDevLedger(postgres, dir / "ledger.jsonl");
    const auto records = sealserver::DevLedger::readRecords(dir / "ledger.jsonl");
    // One record came over with the copy, the other from the round run on PostgreSQL.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].hash,
              sealserver::DevLedger::readRecords(dir / "data" / "devledger.jsonl").at(0).hash);

    // The target is no longer empty, so the same command must now refuse to copy.
    const auto again = testsupport::runProgram(testsupport::binPath("quorvantis-sealserver"), migrate);
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("holds registrations already"), std::string::npos) << again.err;
}
