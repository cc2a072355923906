/*
 * Runs one script of registrations and anchoring rounds against SQLite and then PostgreSQL,
 * collects the seal replies and the exported ledger of each run as text, and compares the two
 * lists entry by entry. Each run has its own directory, server and clock, so the backend is the
 * one intended difference.
 */
#include <gtest/gtest.h>

#include "BackendParam.h"
#include "ServerTestSupport.h"
#include "core/Util.h"
#include "sealserver/Maintenance.h"
#include "support/TestSupport.h"

using namespace sealtest;

// The same requests on each store under one fixed clock give the same bytes.
TEST(SealServiceStores, EveryStoreGivesTheSameSealBytes) {
    QV_SKIP_UNLESS_AVAILABLE(Backend::Postgresql);
    std::vector<std::string> answers[2];
    for (const Backend backend : {Backend::Sqlite, Backend::Postgresql}) {
        testsupport::ScratchDir dir;
        auto config = configOn(backend, dir.path());
        // Starts afresh for each store and moves on with each reading, so equal bytes also need
        // both stores to read the clock equally often wherever a time is kept.
        uint64_t tick = 1'700'000'000'000;
        config.clock = [&tick] { return tick += 1000; };
        InProcessServer server(config);
        auto& texts = answers[backend == Backend::Sqlite ? 0 : 1];
        std::vector<std::string> ids;
        for (int round = 0; round < 3; ++round) {
            const auto singles = call(server.port(), "register",
                                      {{"hashes", joined(someHashes(5, "same" + std::to_string(round)))}});
            for (const auto& d : singles.json["documents"]) ids.push_back(d["retrievalId"]);
            const auto bulk = call(server.port(), "register",
                                   {{"hashes", joined(someHashes(7, "bulk" + std::to_string(round)))},
                                    {"mode", "bulkSeal"}})
                                  .json["bulkSeal"];
            ids.push_back(bulk["retrievalId"]);
            // A round adds seven ids, five singles and the two of the bulk tree, so three rounds
            // give 21 seal replies.
            ids.push_back(bulk["memberRetrievalIdTo"]);
            server.anchor();
        }
        for (const auto& id : ids)
            texts.push_back(call(server.port(), "getseal", {{"retrievalIds", id}}).text);
        // The lambda exports the ledger first and then hands its path to the reader; the ledger
        // text becomes the last entry.
        texts.push_back(Util::readFileAsText([&] {
            sealserver::exportDevLedger(config, dir / "ledger.jsonl");
            return dir / "ledger.jsonl";
        }()));
    }
    // Must stop the test on a mismatch, because the loop indexes both lists by the first one's
    // size.
    ASSERT_EQ(answers[0].size(), answers[1].size());
    for (size_t i = 0; i < answers[0].size(); ++i) EXPECT_EQ(answers[0][i], answers[1][i]) << "answer " << i;
    // Two stores giving the same error or the same pending seal would pass the comparison, so one
    // reply is checked for content.
    EXPECT_NE(answers[0][0].find("\"isComplete\":true"), std::string::npos) << answers[0][0];
}
