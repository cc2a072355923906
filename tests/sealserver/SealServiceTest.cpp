/*
 * Exercises the service's operations over HTTP against a running server: register hands out ids,
 * the test calls anchor() to complete the seals, getseal fetches them and verifyseal judges them.
 * The fixture owns a scratch directory, a config for the backend under test and the server, and
 * its helpers wrap the calls that should succeed. Calls that should be refused go through call()
 * directly, so that status and error text can be checked. Some answers are compared with evidence
 * from elsewhere: the exported ledger, the database rows, and seals derived afresh from a Merkle
 * tree.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>

#include "BackendParam.h"
#include "ServerTestSupport.h"
#include "core/Util.h"
#include "sealformat/MerkleTree.h"
#include "sealformat/PackedSeal.h"
#include "sealformat/Seal.h"
#include "sealserver/DevLedger.h"
#include "sealserver/Maintenance.h"
#include "sealserver/http/ListeningSocket.h"
#include "sealserver/store/PostgresConnection.h"
#include "sealserver/store/SqliteDatabase.h"
#include "support/TestSupport.h"

using namespace sealtest;
using nlohmann::json;

namespace {

class SealServiceTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        QV_SKIP_UNLESS_AVAILABLE(GetParam());
        config = configOn(GetParam(), dir.path());
        running = std::make_unique<InProcessServer>(config);
    }

    InProcessServer& server() { return *running; }

    // Uses EXPECT because ASSERT works only in functions that return void: a failed call is
    // recorded and the test goes on with whatever JSON came back. By default it acts as account A.
    json ok(const std::string& operation, const Params& params,
            const std::string& auth = kKeyA + " " + kCredentialA) {
        const auto reply = call(server().port(), operation, params, auth);
        EXPECT_EQ(reply.status, 200) << operation << ": " << reply.text;
        return reply.json;
    }

    std::vector<std::string> registerSingles(const std::vector<std::string>& hashes) {
        const json answer = ok("register", {{"hashes", joined(hashes)}});
        std::vector<std::string> ids;
        for (const auto& document : answer["documents"])
            ids.push_back(document["retrievalId"].get<std::string>());
        return ids;
    }

    json registerBulk(const std::vector<std::string>& hashes) {
        return ok("register", {{"hashes", joined(hashes)}, {"mode", "bulkSeal"}})["bulkSeal"];
    }

    std::vector<sealformat::LedgerRecord> ledger() {
        const auto file = dir / "exported.jsonl";
        sealserver::exportDevLedger(config, file);
        return sealserver::DevLedger::readRecords(file);
    }

    // The lookup info and callback of every item, in id order, as stored.
    std::vector<std::pair<std::string, std::string>> storedLookupInfosAndCallbacks() {
        // Reads the table over a connection of its own, past the HTTP interface, while the server
        // keeps running. A bulk is one row here, however many members it has.
        std::vector<std::pair<std::string, std::string>> stored;
        const char* const query = "SELECT lookup_info, callback FROM items ORDER BY id";
        if (GetParam() == Backend::Postgresql) {
            sealserver::PostgresConnection database(config.store.conninfo);
            const auto rows = database.query(query);
            for (size_t row = 0; row < rows.size(); ++row)
                stored.emplace_back(rows.text(row, 0), rows.text(row, 1));
        } else {
            sealserver::SqliteDatabase database(dir / "seals.sqlite");
            auto rows = database.prepare(query);
            while (rows.step()) stored.emplace_back(rows.columnText(0), rows.columnText(1));
        }
        return stored;
    }

    // Destroyed in reverse order of declaration: the server stops first, and the directory it
    // works in goes last.
    testsupport::ScratchDir dir;
    sealserver::ServerConfig config;
    // A pointer, because the server can start only once SetUp has passed the availability check
    // and chosen the config.
    std::unique_ptr<InProcessServer> running;

    bool verified(const std::string& hash, const json& seal) {
        return ok("verifyseal", {{"verifyDocHashes", hash},
                                 {"seals", json::array({seal}).dump()}})["verificationResults"][0]["verified"]
            .get<bool>();
    }
};

// The member ids the way clients expand them: prefix of the first id, numbers from first to last.
std::vector<std::string> expandMembers(const json& bulk) {
    // From "b1.1" to "b1.5" the prefix is "b1" and the numbers run from 1 to 5, both ends
    // included. Only the first id's prefix is used.
    const auto from = bulk["memberRetrievalIdFrom"].get<std::string>();
    const auto to = bulk["memberRetrievalIdTo"].get<std::string>();
    const auto prefix = from.substr(0, from.rfind('.'));
    std::vector<std::string> ids;
    for (auto n = std::stoull(from.substr(from.rfind('.') + 1));
         n <= std::stoull(to.substr(to.rfind('.') + 1)); ++n)
        ids.push_back(prefix + "." + std::to_string(n));
    return ids;
}

}  // namespace

TEST_P(SealServiceTest, SinglesGetOneIdEachAndCompleteSealsOnceAnchored) {
    const auto hashes = someHashes(3, "single");
    const auto ids = registerSingles(hashes);
    ASSERT_EQ(ids.size(), 3u);

    auto documents = ok("getseal", {{"retrievalIds", joined(ids)}})["documents"];
    ASSERT_EQ(documents.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // A seal that is not anchored yet is handed out all the same, but it is marked incomplete
        // and does not verify.
        EXPECT_FALSE(documents[i]["seal"]["isComplete"].get<bool>());
        EXPECT_FALSE(verified(hashes[i], documents[i]["seal"]));
    }

    // Three hashes, one anchoring: they share a Merkle root, so the ledger holds a single record
    // below.
    EXPECT_EQ(server().anchor(), 1u);
    documents = ok("getseal", {{"retrievalIds", joined(ids)}})["documents"];
    const auto ledger = this->ledger();
    ASSERT_EQ(ledger.size(), 1u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& seal = documents[i]["seal"];
        EXPECT_TRUE(seal["isComplete"].get<bool>());
        const auto proofs = sealformat::parseIndividualSeal(seal);
        ASSERT_EQ(proofs.size(), 1u);
        EXPECT_EQ(sealformat::toHex(proofs[0].docHash), hashes[i]);
        // The ledger's value is a fixed prefix followed by the anchored value in hex, so the proof
        // leads from the document hash to the very record the ledger holds.
        EXPECT_EQ("565301" + sealformat::toHex(proofs[0].anchoredValue), ledger[0].value);
        EXPECT_EQ(proofs[0].anchor->blockchainGeneralName, "Local");
        EXPECT_EQ(proofs[0].anchor->blockChainId, ledger[0].hash);
        EXPECT_TRUE(verified(hashes[i], seal));
    }
}

TEST_P(SealServiceTest, BulkMembersAreNumberedAndTheirSealsFollowFromTheBulkSeal) {
    const auto hashes = someHashes(5, "bulk");
    const auto bulk = registerBulk(hashes);
    const auto bulkId = bulk["retrievalId"].get<std::string>();
    const auto memberIds = expandMembers(bulk);
    ASSERT_EQ(memberIds.size(), 5u);

    auto answer = ok("getseal", {{"retrievalIds", bulkId}});
    ASSERT_EQ(answer["bulkSeals"].size(), 1u);
    // Before the anchoring a bulk seal already lists its members in the order registered and only
    // lacks anchorSeal.
    EXPECT_FALSE(answer["bulkSeals"][0].contains("anchorSeal"));
    EXPECT_EQ(answer["bulkSeals"][0]["memberHashes"], json(hashes));
    // A bulk id has a document entry without a seal; the seals of its members are found under the
    // member ids.
    EXPECT_FALSE(answer["documents"][0].contains("seal"));

    // Anchored together with a single registration in one round.
    const auto singleId = registerSingles({hashHex("neighbour")});
    EXPECT_EQ(server().anchor(), 1u);
    answer = ok("getseal", {{"retrievalIds", bulkId + "," + joined(memberIds)}});
    const auto& bulkSeal = answer["bulkSeals"][0];
    EXPECT_TRUE(bulkSeal["anchorSeal"]["isComplete"].get<bool>());
    const auto parsed = sealformat::parseBulkSeal(bulkSeal);
    std::vector<sealformat::Digest> members;
    for (const auto& h : hashes) members.push_back(*sealformat::digestFromHex(h));
    const sealformat::MerkleTree tree(members);
    for (size_t i = 0; i < memberIds.size(); ++i) {
        // The bulk id was asked for first and takes documents[0], so member i sits at i + 1.
        const auto& seal = answer["documents"][i + 1]["seal"];
        EXPECT_EQ(seal, sealformat::deriveIndividualSeal(parsed, tree, i)) << memberIds[i];
        EXPECT_TRUE(verified(hashes[i], seal));
        // Pairs each seal with the next member's hash, wrapping at the end: seal 4 is tried with
        // hash 0.
        EXPECT_FALSE(verified(hashes[(i + 1) % 5], seal));
    }
}

TEST_P(SealServiceTest, EachDistinctBulkSealComesOnceInTheOrderOfFirstMention) {
    const auto first = registerBulk(someHashes(2, "first"))["retrievalId"].get<std::string>();
    const auto second = registerBulk(someHashes(3, "second"))["retrievalId"].get<std::string>();
    const auto single = registerSingles({hashHex("s")})[0];
    // The bulk registered later is named first, so mention order and registration order differ.
    // Five ids give five documents, repeats included, but two bulk seals: second, then first.
    const auto answer =
        ok("getseal", {{"retrievalIds", second + "," + single + "," + first + "," + second + "," + first}});
    ASSERT_EQ(answer["documents"].size(), 5u);
    EXPECT_EQ(answer["documents"][3]["retrievalId"], second);
    ASSERT_EQ(answer["bulkSeals"].size(), 2u);
    EXPECT_EQ(answer["bulkSeals"][0]["retrievalId"], second);
    EXPECT_EQ(answer["bulkSeals"][1]["retrievalId"], first);
    EXPECT_EQ(answer["bulkSeals"][1]["memberHashes"].size(), 2u);
}

TEST_P(SealServiceTest, VerificationNeedsTheRightHashAnIntactPathAndARealAnchoring) {
    const std::string hash = hashHex("verify me");
    // The second hash is there to give the tree a path step that can be tampered with.
    const auto ids = registerSingles({hash, hashHex("other")});
    server().anchor();
    const json seal = ok("getseal", {{"retrievalIds", ids[0]}})["documents"][0]["seal"];
    // The changes below address operations by position, so the test stops if the seal has another
    // shape.
    ASSERT_EQ(seal["proofs"][0]["operations"].size(), 4u);  // DOC, one path step, ANCHOR, BLOCKCHAIN

    auto tampered = [&](const std::function<void(json&)>& change) {
        json copy = seal;
        change(copy["proofs"][0]["operations"]);
        return copy;
    };
    const std::string fakeRoot = hashHex("not anchored here");
    const struct {
        const char* what;
        json seal;
        std::string hash;
        bool expected;
    } cases[] = {
        {"genuine", seal, hash, true},
        {"other hash", seal, hashHex("other"), false},
        {"path step changed", tampered([&](json& ops) { ops[1]["hash"] = fakeRoot; }), hash, false},
        {"record id changed", tampered([](json& ops) { ops[3]["blockChainId"] = std::string(64, 'a'); }),
         hash, false},
        {"time changed", tampered([](json& ops) { ops[3]["insertedIntoBlockchainAt"] = 1; }), hash, false},
        {"claims a public chain", tampered([](json& ops) {
             ops[3]["blockchainGeneralName"] = "Ethereum";
             ops[3]["instanceName"] = "4";
         }),
         hash, false},
        {"no anchor", tampered([](json& ops) { ops.erase(ops.begin() + 2, ops.end()); }), hash, false},
        {"self-consistent but never anchored", tampered([&](json& ops) {
             // Erasing index 1 moves ANCHOR from index 2 to 1, so the next line changes that one.
             // BLOCKCHAIN still points to the real record, whose value is the tree's root and not
             // this hash, so verification fails.
             ops.erase(ops.begin() + 1);  // no path: the value is the hash itself
             ops[1]["hash"] = hash;       // ANCHOR_SHA256 agrees with the operations
         }),
         hash, false},
        {"bulk type", json{{"type", "bulk"}, {"retrievalId", "b1"}, {"memberHashes", {hash}}}, hash, false},
        {"empty object", json::object(), hash, false},
    };
    json seals = json::array();
    std::vector<std::string> hashes;
    for (const auto& c : cases) {
        seals.push_back(c.seal);
        hashes.push_back(c.hash);
    }
    // All cases travel in one request, and entries that are no usable seal get a false result at
    // their position instead of failing the request as a whole.
    const auto results = ok(
        "verifyseal", {{"verifyDocHashes", joined(hashes)}, {"seals", seals.dump()}})["verificationResults"];
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(results[i]["verified"].get<bool>(), cases[i].expected) << cases[i].what;
}

TEST_P(SealServiceTest, APackedSealStandsForOneSeal) {
    const std::string hash = hashHex("packed");
    const auto ids = registerSingles({hash});
    server().anchor();
    const json seal = ok("getseal", {{"retrievalIds", ids[0]}})["documents"][0]["seal"];
    std::string packed = sealformat::packSeal(seal);
    EXPECT_TRUE(ok("verifyseal",
                   {{"verifyDocHashes", hash}, {"seals", packed}})["verificationResults"][0]["verified"]);
    // Typed into a form without escaping "+": the blanks it arrives with stand for "+".
    std::replace(packed.begin(), packed.end(), '+', ' ');
    EXPECT_TRUE(ok("verifyseal",
                   {{"verifyDocHashes", hash}, {"seals", packed}})["verificationResults"][0]["verified"]);

    const struct {
        const char* what;
        std::string hashes;
        std::string seals;
        std::string error;
    } refused[] = {
        {"two hashes", hash + "," + hash, sealformat::packSeal(seal),
         "\"seals\" must be a JSON array of seals, or one seal object or one packed seal for one hash."},
        {"not base64", hash, "eNq*", "The packed seal is not base64."},
    };
    // The wording is compared in full, so changing a message means changing it here too.
    for (const auto& c : refused) {
        const auto reply =
            call(server().port(), "verifyseal", {{"verifyDocHashes", c.hashes}, {"seals", c.seals}},
                 kKeyA + " " + kCredentialA);
        EXPECT_EQ(reply.status, 400) << c.what;
        EXPECT_EQ(reply.json.value("error", ""), c.error) << c.what << ": " << reply.text;
    }
}

TEST_P(SealServiceTest, AccountsSeeOnlyTheirOwnRegistrations) {
    const auto ids = registerSingles({hashHex("mine")});
    const auto bulk = registerBulk({hashHex("m1"), hashHex("m2")});
    // One id of each kind: a single, a whole bulk and a bulk member. Account B gets 404 for them,
    // as if they did not exist.
    for (const auto& id :
         {ids[0], bulk["retrievalId"].get<std::string>(), bulk["memberRetrievalIdTo"].get<std::string>()}) {
        const auto reply =
            call(server().port(), "getseal", {{"retrievalIds", id}}, kKeyB + " " + kCredentialB);
        EXPECT_EQ(reply.status, 404) << id;
    }
}

TEST_P(SealServiceTest, CallbacksAreNeverCalledAndLookupInfosAreStored) {
    // A listener of the test's own stands where a client's callback points.
    const sealserver::ListeningSocket listener("127.0.0.1", 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/called";
    const auto singles = ok("register", {{"hashes", joined(someHashes(2, "li"))},
                                         {"lookupInfos", "first,second"},
                                         {"callback", "http:json:" + url}});
    const auto bulk = ok("register", {{"hashes", joined(someHashes(2, "lb"))},
                                      {"lookupInfos", "a,b"},
                                      {"callback", url},
                                      {"mode", "bulkSeal"}});
    server().anchor();
    // Registering, anchoring and fetching have all happened after this call, so a callback tied to
    // one of these steps would show.
    ok("getseal", {{"retrievalIds", singles["documents"][0]["retrievalId"].get<std::string>() + "," +
                                        bulk["bulkSeal"]["retrievalId"].get<std::string>()}});
    // A listening socket becomes readable when a connection waits to be accepted. poll returns 0
    // only if a full second passes without one.
    pollfd incoming{listener.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&incoming, 1, 1000), 0) << "the service connected to a client's callback";

    const auto stored = storedLookupInfosAndCallbacks();
    // Singles split the list, one lookup info per hash, while a bulk keeps "a,b" whole in its
    // single row. Callbacks are stored as sent, prefix included.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"first", "http:json:" + url}, {"second", "http:json:" + url}, {"a,b", url}};
    EXPECT_EQ(stored, expected);
}

TEST(SealServiceLimits, AnAnswerPastTheLimitIsRefusedAndARepeatedBulkSealCostsNothingMore) {
    testsupport::ScratchDir dir;
    auto config = sealserver::developmentConfig();
    config.dataDir = dir.path();
    // Long enough that no anchoring runs by itself during the test.
    config.anchorInterval = std::chrono::hours(1);
    // 262144 bytes: room for one bulk seal of 67 KB and 400 short document entries, far too little
    // for a thousand member seals.
    config.maxAnswerBytes = 256 * 1024;
    InProcessServer server(config);
    const auto hashes = someHashes(1000, "limit");
    const auto bulk =
        call(server.port(), "register", {{"hashes", joined(hashes)}, {"mode", "bulkSeal"}}).json["bulkSeal"];
    const auto bulkId = bulk["retrievalId"].get<std::string>();
    server.anchor();

    // 400 copies of a 67 KB bulk seal would be 27 MB; one is well inside the limit.
    const auto repeated =
        call(server.port(), "getseal", {{"retrievalIds", joined(std::vector<std::string>(400, bulkId))}});
    ASSERT_EQ(repeated.status, 200) << repeated.text.substr(0, 200);
    EXPECT_EQ(repeated.json["bulkSeals"].size(), 1u);
    EXPECT_EQ(repeated.json["documents"].size(), 400u);

    // A thousand member seals of about a kilobyte each are not.
    const auto members = call(server.port(), "getseal", {{"retrievalIds", joined(expandMembers(bulk))}});
    EXPECT_EQ(members.status, 413);
    EXPECT_NE(members.text.find("larger than"), std::string::npos) << members.text;
    // One member alone is fine: the limit concerns the size of the answer, not the size of the
    // bulk.
    EXPECT_EQ(call(server.port(), "getseal", {{"retrievalIds", bulk["memberRetrievalIdTo"]}}).status, 200);
}

TEST_P(SealServiceTest, AFullSizeBulkOf100000HashesIsAccepted) {
    const auto hashes = someHashes(100000, "full");
    const auto bulk = registerBulk(hashes);
    const auto ids = expandMembers(bulk);
    ASSERT_EQ(ids.size(), 100000u);
    // Fetched without asking for an anchoring first; the seal carries its document hash all the
    // same. Member number 100000 must lead to the last hash, hashes[99999].
    const auto last = ok("getseal", {{"retrievalIds", ids.back()}})["documents"][0]["seal"];
    EXPECT_EQ(sealformat::parseIndividualSeal(last).at(0).docHash, *sealformat::digestFromHex(hashes.back()));
}

// The position does not matter: googletest also instantiates the suite's tests defined further
// down.
INSTANTIATE_TEST_SUITE_P(Stores, SealServiceTest, kEveryBackend, backendParamName);

TEST_P(SealServiceTest, ARetryUnderTheSameRequestIdGetsTheFirstAnswerAndRegistersNothingMore) {
    const Params singles{{"hashes", joined(someHashes(3, "retry"))}, {"requestId", "req-1"}};
    const Params bulk{
        {"hashes", joined(someHashes(4, "retry-bulk"))}, {"mode", "bulkSeal"}, {"requestId", "req-2"}};
    for (const auto& params : {singles, bulk}) {
        const auto first = call(server().port(), "register", params);
        ASSERT_EQ(first.status, 200) << first.text;
        EXPECT_EQ(call(server().port(), "register", params).text, first.text);
    }
    // Another account's request under the same id is its own.
    const auto otherAccount = call(server().port(), "register", singles, kKeyB + " " + kCredentialB);
    ASSERT_EQ(otherAccount.status, 200);
    // A fresh store counts from 1: the three singles took 1 to 3, the bulk took 4 as a whole, and
    // the retries took nothing. This account gets 5 to 7, so the next id is s8.
    EXPECT_EQ(otherAccount.json["documents"][0]["retrievalId"], "s5");
    EXPECT_EQ(registerSingles({hashHex("next")}), std::vector<std::string>{"s8"})
        << "a retry registered again";

    const std::string used = "The request id \"req-1\" was used before for another registration.";
    const std::string malformed = "\"requestId\" must be 1 to 128 printable characters without blanks.";
    // Under a used id, other hashes, another mode or an added lookup info each make a different
    // registration and give 409. A malformed id gives 400; 129 characters is one past the limit.
    const struct {
        const char* what;
        Params params;
        int status;
        std::string error;
    } refused[] = {
        {"other hashes", {{"hashes", hashHex("other")}, {"requestId", "req-1"}}, 409, used},
        {"same hashes as a bulk",
         {{"hashes", singles.at("hashes")}, {"mode", "bulkSeal"}, {"requestId", "req-1"}},
         409,
         used},
        {"a lookup info added",
         {{"hashes", singles.at("hashes")}, {"lookupInfos", "x"}, {"requestId", "req-1"}},
         409,
         used},
        {"empty", {{"hashes", hashHex("e")}, {"requestId", ""}}, 400, malformed},
        {"a blank", {{"hashes", hashHex("e")}, {"requestId", "a b"}}, 400, malformed},
        {"too long", {{"hashes", hashHex("e")}, {"requestId", std::string(129, 'r')}}, 400, malformed},
    };
    for (const auto& c : refused) {
        const auto reply = call(server().port(), "register", c.params);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.json.value("error", ""), c.error) << c.what << ": " << reply.text;
    }
    // s8 was the last id given out, so s9 shows that none of the six refusals took a number.
    EXPECT_EQ(registerSingles({hashHex("last")}), std::vector<std::string>{"s9"}) << "a refusal registered";
}
