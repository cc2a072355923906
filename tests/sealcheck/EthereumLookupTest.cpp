/*
 * Checks how an Ethereum proof is judged from a node's answers. A fake node serves answers from a
 * table and records each question, which shows both the verdict and how often the node was asked;
 * a real JSON-RPC client against a hostile local server covers answers that are oversized,
 * malformed or of the wrong type. The proofs all come from proofFor, which builds a consistent one
 * for a given digest, so a verdict other than Verified is due to the node or to the one field a
 * test changes.
 */
#include <gtest/gtest.h>

#include "SealCheckFixtures.h"
#include "client/JsonRpcClient.h"
#include "sealcheck/EthereumLookup.h"
#include "support/HostileService.h"

using namespace sealchecktest;
using nlohmann::json;
using sealcheck::Verdict;

namespace {

const std::string kTransaction = "0x" + std::string(64, 'b');

// A node that answers from a table and records what it was asked.
class FakeNode : public JsonRpc {
public:
    json call(const std::string& method, const json& params) override {
        // Recorded before the failure below, so that a question which fails still counts as asked.
        asked.push_back(method + " " + params.dump());
        if (failWith) throw JsonRpcError(*failWith);
        // A method missing from the table throws std::out_of_range, not JsonRpcError, so an
        // unexpected question does not look like a failing node.
        return answers.at(method);
    }
    std::string endpoint() const override { return "fake"; }

    std::map<std::string, json> answers;
    std::vector<std::string> asked;
    std::optional<std::string> failWith;
};

sealformat::ParsedProof proofFor(const sealformat::Digest& value) {
    // The document hash, the anchored value and the declared anchor are all the same digest, so
    // the proof agrees with itself and the outcome rests on the transaction.
    sealformat::ParsedProof proof{};
    proof.docHash = value;
    proof.anchoredValue = value;
    proof.declaredAnchor = value;
    proof.anchor = sealformat::Anchor{"Ethereum", "4", kTransaction, 1'700'000'000'000};
    return proof;
}

}  // namespace

TEST(EthereumLookup, AsksOnlyForTheTransactionAndItsBlockAndCachesThem) {
    const sealformat::Digest value = digestOfText("root");
    FakeNode node;
    node.answers = {
        {"eth_chainId", "0x4"},
        {"eth_getTransactionByHash", {{"input", "0x" + taggedHex(value)}, {"blockNumber", "0x7b"}}},
        {"eth_getBlockByNumber", {{"timestamp", "0x6553f100"}}},
        {"eth_blockNumber", "0xa4"}};
    // One lookup serves both rounds, and the second must give the same result from what the first
    // one fetched.
    sealcheck::EthereumLookup lookup(node);
    for (int i = 0; i < 2; ++i) {
        sealcheck::ProofResult result;
        lookup.check(proofFor(value), result);
        EXPECT_EQ(result.verdict, Verdict::Verified) << result.reason;
        EXPECT_EQ(result.block, 123u);
        // The transaction's own block counts as the first confirmation: 0xa4 is 164, the block is
        // 0x7b or 123, and 164 - 123 + 1 = 42.
        EXPECT_EQ(result.confirmations, 42u);
        // The block's timestamp 0x6553f100 is 1,700,000,000 seconds, reported here in
        // milliseconds.
        EXPECT_EQ(result.attestedTimeMs, 1'700'000'000'000u);
    }
    // Four questions for two checks: the second check added none.
    EXPECT_EQ(node.asked, (std::vector<std::string>{
                              "eth_chainId []", "eth_getTransactionByHash [\"" + kTransaction + "\"]",
                              "eth_getBlockByNumber [\"0x7b\",false]", "eth_blockNumber []"}));
}

TEST(EthereumLookup, AnUnminedTransactionIsPendingAndAFailedNodeIsNotAskedAgain) {
    const sealformat::Digest value = digestOfText("root");
    FakeNode node;
    node.answers = {
        {"eth_chainId", "0x4"},
        {"eth_getTransactionByHash", {{"input", "0x" + taggedHex(value)}, {"blockNumber", nullptr}}}};
    sealcheck::ProofResult waiting;
    // A null blockNumber is how a node reports a transaction that is still waiting, so the table
    // needs no answers about blocks.
    sealcheck::EthereumLookup(node).check(proofFor(value), waiting);
    EXPECT_EQ(waiting.verdict, Verdict::Pending);
    EXPECT_EQ(waiting.reason, "the transaction is not mined yet");

    FakeNode down;
    down.failWith = "eth_chainId: http://127.0.0.1:1 could not be reached: Couldn't connect to server";
    // The lookup is shared by the three rounds on purpose: it has to remember that the node
    // failed, or a long run would wait for a dead node once per proof.
    sealcheck::EthereumLookup lookup(down);
    for (int i = 0; i < 3; ++i) {
        sealcheck::ProofResult result;
        lookup.check(proofFor(value), result);
        EXPECT_EQ(result.verdict, Verdict::NotChecked);
        EXPECT_NE(result.reason.find("could not be reached"), std::string::npos);
    }
    // Only the first eth_chainId was sent; the other two proofs got the remembered reason.
    EXPECT_EQ(down.asked.size(), 1u);

    // A malformed id in the seal is never sent.
    FakeNode unused;
    sealformat::ParsedProof odd = proofFor(value);
    // The digest stays valid and only the id is wrong, so the refusal comes from the id. The
    // verdict is Failed and not NotChecked, because the fault lies in the seal and not in the
    // node.
    odd.anchor->blockChainId = "0x12; DROP";
    sealcheck::ProofResult refused;
    sealcheck::EthereumLookup(unused).check(odd, refused);
    EXPECT_EQ(refused.verdict, Verdict::Failed);
    EXPECT_TRUE(unused.asked.empty());
}

// The reason quotes the node's error cut short, so a hostile node cannot
// flood the report.
TEST(EthereumLookup, HostileAnswersOverHttpAreNotCheckedNeverACrash) {
    struct Case {
        const char* what;
        std::string body;
        const char* reason;
    };
    // The first body is 9 MiB of spaces against a limit of 4 MiB, and the second is 100,000 open
    // brackets. The flooding error carries 1 MiB of text with escaped line breaks, and the last
    // answer is a bare number where a quantity has to be a hex string.
    const std::vector<Case> cases = {
        {"too large", std::string(9u << 20, ' '), "is larger than the limit of 4 MiB"},
        {"nested deeply", std::string(100000, '['), "nested more than"},
        {"not JSON", "<html>", "not a JSON-RPC object"},
        {"an error answer", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"busy"}})",
         "error busy"},
        {"an error answer flooding",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":")" + std::string(1u << 20, 'z') +
             R"(\n\n\n\n"}})",
         "bytes in all]"},
        {"a chain id of the wrong type", R"({"jsonrpc":"2.0","id":1,"result":4})", "not a quantity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::HostileService server([&](testsupport::HostileService::Connection& connection) {
            connection.send(testsupport::HostileService::answer("200 OK", c.body));
        });
        JsonRpcClient node(server.url());
        sealcheck::ProofResult result;
        // The same proof would pass with an honest node, so a bad answer must end in NotChecked:
        // it says nothing about the proof itself.
        sealcheck::EthereumLookup(node).check(proofFor(digestOfText("root")), result);
        EXPECT_EQ(result.verdict, Verdict::NotChecked);
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        // Bounds the whole reason, including the quoted part of the node's message.
        EXPECT_LT(result.reason.size(), 1000u);
        // The report is line by line, so line breaks sent by the node must not survive into the
        // reason.
        EXPECT_EQ(result.reason.find('\n'), std::string::npos);
    }
}
