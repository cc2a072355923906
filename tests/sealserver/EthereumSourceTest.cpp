#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "ServerTestSupport.h"
#include "client/JsonRpcClient.h"
#include "sealformat/Seal.h"
#include "sealserver/EthereumSource.h"
#include "support/TestSupport.h"

using namespace sealtest;
using nlohmann::json;

namespace {

// A ganache node on chain 4 for the whole suite.
class EthereumSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::filesystem::path ganache = std::string(QV_TEST_TOOLS_DIR) + "/node_modules/.bin/ganache";
        if (!std::filesystem::exists(ganache)) {
            missing_ = "ganache is not installed at " + ganache.string() +
                       " (scripts/install-deps.sh --with-test-tools installs it)";
            return;
        }
        const int port = testsupport::freeLoopbackPort();
        node_ =
            new ChildProcess(ganache, {"--chain.chainId", "4", "--wallet.deterministic", "--logging.quiet",
                                       "--server.host", "127.0.0.1", "--server.port", std::to_string(port)});
        url_ = "http://127.0.0.1:" + std::to_string(port);
        TransferLimits quick = JsonRpcClient::defaultLimits();
        quick.deadline = std::chrono::seconds(5);
        JsonRpcClient rpc(url_, quick);
        const bool up = eventually(
            [&] {
                try {
                    return rpc.call("eth_chainId", json::array()) == "0x4";
                } catch (const std::exception&) {
                    return false;
                }
            },
            std::chrono::seconds(60));
        if (!up) missing_ = "ganache did not come up";
    }

    static void TearDownTestSuite() {
        if (node_ != nullptr) {
            node_->signal(SIGTERM);
            node_->wait();
            delete node_;
            node_ = nullptr;
        }
    }

    void SetUp() override {
        if (missing_.empty()) return;
        if (std::getenv("CI") != nullptr) FAIL() << missing_;
        GTEST_SKIP() << missing_;
    }

    static inline ChildProcess* node_ = nullptr;
    static inline std::string url_;
    static inline std::string missing_;
};

}  // namespace

TEST_F(EthereumSourceTest, AnchorsTheTaggedValueInATransaction) {
    sealserver::EthereumSource source(url_, "");
    const auto value = *sealformat::digestFromHex(hashHex("anchor me"));
    const auto anchor = source.anchor(value);
    EXPECT_EQ(anchor.blockchainGeneralName, "Ethereum");
    EXPECT_EQ(anchor.instanceName, "4");
    EXPECT_GT(anchor.insertedIntoBlockchainAt, 1'600'000'000'000u);
    JsonRpcClient rpc(url_);
    const auto tx = rpc.call("eth_getTransactionByHash", json::array({anchor.blockChainId}));
    EXPECT_EQ(tx["input"], "0x565301" + hashHex("anchor me"));
    EXPECT_EQ(tx["from"], tx["to"]);
}

TEST_F(EthereumSourceTest, SealsCarryAnEthereumProofWhoseTransactionHoldsTheAnchoredValue) {
    testsupport::ScratchDir dir;
    InProcessServer server(dir.path(), url_);
    const auto hashes = someHashes(3, "eth");
    const auto bulk =
        call(server.port(), "register", {{"hashes", joined(hashes)}, {"mode", "bulkSeal"}}).json["bulkSeal"];
    EXPECT_EQ(server.anchor(), 2u);  // development ledger and Ethereum
    const auto member = bulk["memberRetrievalIdFrom"].get<std::string>();
    const auto seal = call(server.port(), "getseal", {{"retrievalIds", member}}).json["documents"][0]["seal"];
    EXPECT_TRUE(seal["isComplete"].get<bool>());
    const auto proofs = sealformat::parseIndividualSeal(seal);
    ASSERT_EQ(proofs.size(), 2u);
    bool sawEthereum = false;
    JsonRpcClient rpc(url_);
    for (const auto& proof : proofs) {
        if (proof.anchor->blockchainGeneralName != "Ethereum") continue;
        sawEthereum = true;
        EXPECT_EQ(proof.anchor->instanceName, "4");
        const auto tx = rpc.call("eth_getTransactionByHash", json::array({proof.anchor->blockChainId}));
        EXPECT_EQ(tx["input"], "0x565301" + sealformat::toHex(proof.anchoredValue));
    }
    EXPECT_TRUE(sawEthereum);
    const auto verified = call(server.port(), "verifyseal",
                               {{"verifyDocHashes", hashes[0]}, {"seals", json::array({seal}).dump()}})
                              .json;
    EXPECT_TRUE(verified["verificationResults"][0]["verified"].get<bool>());
}

TEST(EthereumSourceOffline, AnUnreachableNodeLeavesSealsIncompleteAndLosesNothing) {
    testsupport::ScratchDir dir;
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
    InProcessServer server(dir.path(), url);
    const auto id =
        call(server.port(), "register", {{"hashes", hashHex("waiting")}}).json["documents"][0]["retrievalId"];
    EXPECT_EQ(server.anchor(), 1u);  // only the development ledger
    EXPECT_EQ(server.anchor(), 0u);  // Ethereum is tried again and fails again
    const auto seal = call(server.port(), "getseal", {{"retrievalIds", id}}).json["documents"][0]["seal"];
    EXPECT_FALSE(seal["isComplete"].get<bool>());
    const auto proofs = sealformat::parseIndividualSeal(seal);
    ASSERT_EQ(proofs.size(), 2u);
    EXPECT_TRUE(proofs[0].anchor.has_value());
    EXPECT_FALSE(proofs[1].anchor.has_value());
}
