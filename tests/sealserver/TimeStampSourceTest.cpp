/*
 * Tests anchoring at RFC 3161 time-stamping authorities, with a local test authority that can be
 * told to answer well or badly. Good tokens travel the full path: registration, an anchoring
 * round, the seal read back, then a check by the OpenSSL command line and by the service. Bad
 * answers are given straight to a time-stamp source without a server. The last test mixes working
 * and failing sources to show when an account's seal counts as complete.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ServerTestSupport.h"
#include "sealformat/Seal.h"
#include "sealformat/TimeStampToken.h"
#include "sealserver/TimeStampSource.h"
#include "support/TestSupport.h"
#include "support/TestTimeStampAuthority.h"

using namespace sealtest;
using testsupport::TestTimeStampAuthority;
using Answer = TestTimeStampAuthority::Answer;
using Key = TestTimeStampAuthority::Key;

namespace {

const std::filesystem::path kOpenssl = "/usr/bin/openssl";

// The authority's own CA file goes in as the trust anchor, so its tokens can be accepted. The
// authority must be running already, since its URL is read here.
sealserver::TimeStampAuthorityConfig authorityEntry(const std::string& name,
                                                    const TestTimeStampAuthority& tsa) {
    return {name, tsa.url(), tsa.caFile().string()};
}

// The development configuration with its first two accounts on `sources`;
// account A complete with `atLeastForA` of them (0: every), account B with every one.
sealserver::ServerConfig configWith(const std::filesystem::path& dataDir, std::vector<std::string> sources,
                                    std::vector<sealserver::TimeStampAuthorityConfig> authorities,
                                    size_t atLeastForA = 0) {
    auto config = sealserver::developmentConfig();
    config.dataDir = dataDir;
    // Far longer than a test runs, so that rounds come from the tests' own calls of
    // server.anchor() and the counts it returns can be checked exactly.
    config.anchorInterval = std::chrono::hours(1);
    config.anchorAttempt = std::chrono::seconds(5);
    config.timeStampAuthorities = std::move(authorities);
    // The loop gives each account the same list; what sets the first one apart is the completion
    // rule below.
    for (auto& account : config.accounts) account.sourcesOfTruth = sources;
    config.accounts[0].completion.atLeast = atLeastForA;
    return config;
}

// The credentials decide which account owns the registration, and so which completion rule its
// seal follows. A seal must be fetched with the same ones.
std::string registerOne(int port, const std::string& text,
                        const std::string& apiKey = kKeyA + " " + kCredentialA) {
    return call(port, "register", {{"hashes", hashHex(text)}}, apiKey).json["documents"][0]["retrievalId"];
}

nlohmann::json sealOf(int port, const std::string& id,
                      const std::string& apiKey = kKeyA + " " + kCredentialA) {
    return call(port, "getseal", {{"retrievalIds", id}}, apiKey).json["documents"][0]["seal"];
}

// The service takes the seals as the text of a JSON array, matched here with a single hash. The
// explicit array() keeps the one seal wrapped in a list. A reply without a boolean result throws
// and so fails the test.
bool verifiedByTheService(int port, const std::string& hash, const nlohmann::json& seal) {
    return call(port, "verifyseal",
                {{"verifyDocHashes", hash}, {"seals", nlohmann::json::array({seal}).dump()}})
        .json["verificationResults"][0]["verified"]
        .get<bool>();
}

}  // namespace

// A tree sealed with the ledger and an authority: each member's seal carries
// a proof whose BLOCKCHAIN operation holds the authority's token, and that
// token passes OpenSSL's own verification against the test CA for the value
// the proof's path reaches.
TEST(TimeStampAuthorities, SealsCarryATokenThatOpenSslVerifies) {
    // The token's signature depends on the authority's key type, so both types go through the
    // whole path.
    for (const Key key : {Key::Rsa, Key::Ec}) {
        SCOPED_TRACE(key == Key::Rsa ? "RSA" : "EC");
        testsupport::ScratchDir dir;
        std::filesystem::create_directories(dir / "tsa");
        TestTimeStampAuthority tsa(dir / "tsa", {key});
        InProcessServer server(
            configWith(dir / "data", {"devledger", "rfc3161"}, {authorityEntry("test-tsa", tsa)}));
        const auto hashes = someHashes(3, "stamped");
        const auto bulk = call(server.port(), "register", {{"hashes", joined(hashes)}, {"mode", "bulkSeal"}})
                              .json["bulkSeal"];
        // Taken just before the round, to be compared with the time stated in the token.
        const auto before = std::chrono::system_clock::now();
        // One anchoring by the ledger and one by the authority.
        EXPECT_EQ(server.anchor(), 2u);
        // The tree's first member belongs to hashes[0], which is the hash verified at the end of
        // the loop.
        const auto seal = sealOf(server.port(), bulk["memberRetrievalIdFrom"].get<std::string>());
        ASSERT_TRUE(seal["isComplete"].get<bool>()) << seal.dump();
        const auto proofs = sealformat::parseIndividualSeal(seal);
        // Guards the indexing below: proofs follow the configured order of sources, ledger at 0
        // and authority at 1.
        ASSERT_EQ(proofs.size(), 2u);
        const auto& stamp = *proofs[1].anchor;
        EXPECT_EQ(stamp.blockchainGeneralName, "RFC3161");
        EXPECT_EQ(stamp.instanceName, "test-tsa");
        ASSERT_FALSE(stamp.timeStampToken.empty());
        // A token has no transaction id of its own, so the seal names it by the SHA-256 of its
        // bytes, in hex.
        EXPECT_EQ(stamp.blockChainId, sealformat::toHex(sealformat::sha256(stamp.timeStampToken.data(),
                                                                           stamp.timeStampToken.size())));
        const auto info = sealformat::readTimeStampToken(stamp.timeStampToken);
        // The seal must show the time the authority signed, not the service's own clock.
        EXPECT_EQ(stamp.insertedIntoBlockchainAt, info.genTimeMillis);
        const auto genTime =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(info.genTimeMillis));
        // The absolute difference is needed because a token may state whole seconds: a round begun
        // at 10:00:00.7 can carry 10:00:00, which lies before `before`.
        EXPECT_LT(std::chrono::abs(genTime - before), std::chrono::seconds(30));

        // The referee: OpenSSL's command line, as the seal format page tells a user.
        testsupport::writeFile(dir / "token.der",
                               std::string(stamp.timeStampToken.begin(), stamp.timeStampToken.end()));
        // The -token_in option tells openssl that the file holds a bare token rather than a whole
        // time-stamp response. The digest is the value the proof's path ends in, not the
        // document's hash.
        const auto referee = testsupport::runProgram(
            kOpenssl, {"ts", "-verify", "-digest", sealformat::toHex(proofs[1].anchoredValue), "-in",
                       (dir / "token.der").string(), "-token_in", "-CAfile", tsa.caFile().string()});
        EXPECT_EQ(referee.exitStatus, 0) << referee.out << referee.err;
        EXPECT_NE(referee.out.find("Verification: OK"), std::string::npos) << referee.out;
        // The same token for another value fails there.
        const auto wrong = testsupport::runProgram(
            kOpenssl, {"ts", "-verify", "-digest", hashes[0], "-in", (dir / "token.der").string(),
                       "-token_in", "-CAfile", tsa.caFile().string()});
        EXPECT_NE(wrong.exitStatus, 0);

        EXPECT_TRUE(verifiedByTheService(server.port(), hashes[0], seal));
    }
}

// What an authority answers is checked before it is kept: each bad answer is
// refused with its reason, within the attempt's deadline.
TEST(TimeStampAuthorities, TheServiceRefusesAnswersItCannotTrust) {
    // `reason` is a part of the expected error message, so each case must fail at its own check
    // and not at some earlier one.
    struct BadAnswer {
        const char* name;
        Answer answer;
        const char* reason;
    };
    const std::vector<BadAnswer> cases = {
        {"wrong imprint", Answer::WrongImprint, "The token's imprint"},
        {"wrong nonce", Answer::WrongNonce, "does not carry the nonce of the request"},
        {"status rejection", Answer::Rejection, "did not grant the time stamp (status 2"},
        {"no critical time-stamping usage", Answer::NoCriticalUsage,
         "lacks the critical time-stamping extended key usage"},
        {"signed by another key", Answer::OtherKey, "signature does not verify"},
        {"a huge answer", Answer::Huge, "is larger than the limit of 1 MiB"},
        {"a trickling answer", Answer::Trickling, "was not complete within the deadline"},
        {"HTTP 500", Answer::Http500, "answered with HTTP status 500"},
        {"a good token of an authority the CA file does not name", Answer::Good,
         "does not lead to a trusted authority"},
    };
    // A second authority whose CA file is used in the last case. The token there is good in
    // itself, but its certificate chain leads to a different root than the one configured.
    testsupport::ScratchDir otherDir;
    const TestTimeStampAuthority other(otherDir.path(), {Key::Ec});
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        testsupport::ScratchDir dir;
        // A new authority for each case starts its request count at zero, which the check for
        // exactly one request relies on.
        TestTimeStampAuthority tsa(dir.path(), {Key::Rsa, bad.answer});
        const bool foreign = bad.answer == Answer::Good;
        sealserver::TimeStampSource source("bad", tsa.url(),
                                           (foreign ? other.caFile() : tsa.caFile()).string());
        const auto root = *sealformat::digestFromHex(hashHex(bad.name));
        sealserver::ForgetfulJournal journal;
        // The deadline is 1.5 seconds after this moment. The trickling answer would run past it,
        // and the 3 second bound at the end leaves slack for a slow machine while still catching a
        // source that waits for the answer to end.
        const auto began = std::chrono::steady_clock::now();
        try {
            source.anchor(root, journal, began + std::chrono::milliseconds(1500));
            // Unlike FAIL, this lets the checks after the try block and the remaining cases run.
            ADD_FAILURE() << "the answer was kept";
        } catch (const sealserver::AnchorError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("Time-stamping authority bad: "), std::string::npos) << message;
            EXPECT_NE(message.find(bad.reason), std::string::npos) << message;
            // The message must stay short even when the answer is huge, so it cannot carry the
            // answer's body along.
            EXPECT_LT(message.size(), 1000u);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
        // A refused answer is not asked for again within the same attempt.
        EXPECT_EQ(tsa.requests(), 1u);
    }
}

// With the ledger, an authority, a second authority that fails and a
// stopped Ethereum node, "at least 2" completes the seal with the two proofs
// anchored, which the service then verifies; "every" keeps it pending.
TEST(CompletionPolicy, AtLeastTwoCompletesWithoutTheStoppedNodeWhileEveryWaits) {
    testsupport::ScratchDir dir;
    std::filesystem::create_directories(dir / "good");
    std::filesystem::create_directories(dir / "down");
    TestTimeStampAuthority good(dir / "good", {});
    TestTimeStampAuthority down(dir / "down", {Key::Rsa, Answer::Http500});
    // Three source names make four proofs, because "rfc3161" stands for both authorities listed.
    // The final 2 is account A's minimum; account B keeps needing all four.
    auto config = configWith(dir / "data", {"devledger", "ethereum", "rfc3161"},
                             {authorityEntry("good", good), authorityEntry("down", down)}, 2);
    // Nothing is started on this port, so a connection to the node should fail at once instead of
    // using up the attempt's time.
    config.ethereum.rpcUrl = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
    InProcessServer server(config);
    const std::string keyB = kKeyB + " " + kCredentialB;
    const auto idA = registerOne(server.port(), "policy A");
    const auto idB = registerOne(server.port(), "policy B", keyB);
    EXPECT_EQ(server.anchor(), 2u);  // the ledger and the good authority

    const auto sealA = sealOf(server.port(), idA);
    EXPECT_TRUE(sealA["isComplete"].get<bool>()) << sealA.dump();
    const auto proofsA = sealformat::parseIndividualSeal(sealA);
    // A's complete seal holds the two anchored proofs and leaves out those of the failing sources.
    ASSERT_EQ(proofsA.size(), 2u);
    EXPECT_EQ(proofsA[0].anchor->blockchainGeneralName, "Local");
    EXPECT_EQ(proofsA[1].anchor->instanceName, "good");
    // The service must accept a seal that was completed with fewer proofs than there are sources.
    EXPECT_TRUE(verifiedByTheService(server.port(), hashHex("policy A"), sealA));

    const auto sealB = sealOf(server.port(), idB, keyB);
    EXPECT_FALSE(sealB["isComplete"].get<bool>());
    const auto proofsB = sealformat::parseIndividualSeal(sealB);
    // A pending seal lists the unanchored proofs too, with `anchor` unset, so the index shows
    // which source is missing.
    ASSERT_EQ(proofsB.size(), 4u);  // ledger, Ethereum, good, down: in the order configured
    EXPECT_TRUE(proofsB[0].anchor && proofsB[2].anchor);
    EXPECT_FALSE(proofsB[1].anchor || proofsB[3].anchor);

    // The failing sources are asked again at the next round, the others are done.
    EXPECT_EQ(server.anchor(), 0u);
    // One request in each of the two rounds, against a single one for the authority that succeeded
    // in the first.
    EXPECT_EQ(down.requests(), 2u);
    EXPECT_EQ(good.requests(), 1u);
}
