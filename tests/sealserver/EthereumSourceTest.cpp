#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ServerTestSupport.h"
#include "client/JsonRpcClient.h"
#include "sealformat/Seal.h"
#include "sealserver/EthereumSource.h"
#include "support/EnvironmentVariable.h"
#include "support/HostileService.h"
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

namespace {

using testsupport::HostileService;

// Lowered from the 30 seconds a node call may take, so that the cases stay quick.
constexpr int kNodeDeadlineSeconds = 2;

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log's lines about failed Ethereum anchorings.
std::vector<std::string> ethereumFailures(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::istringstream text(readAll(log));
    for (std::string line; std::getline(text, line);)
        if (line.find(" in ethereum failed, will retry: ") != std::string::npos) lines.push_back(line);
    return lines;
}

struct HostileNodeRun {
    std::string name;
    HostileService::Behaviour behaviour;
    std::string logged;  // part of the log line of each failed attempt
};

}  // namespace

// The real service anchoring to a node that misbehaves: each attempt ends
// within the node deadline with one short log line, the service keeps
// trying, its memory stays bounded by the default answer cap (4 MiB), and it
// stops cleanly on SIGTERM.
TEST(EthereumSourceOffline, AHostileNodeCostsBoundedTimeMemoryAndLog) {
    const std::string chunk(64 * 1024, 'x');
    const std::vector<HostileNodeRun> runs = {
        {"trickling, a byte every 2 seconds",
         [](HostileService::Connection& c) {
             if (c.send(HostileService::headers(1000))) c.repeat(" ", std::chrono::seconds(2));
         },
         "was not complete within the deadline of 2 seconds."},
        {"endless",
         [=](HostileService::Connection& c) {
             if (c.send(HostileService::headers())) c.repeat(chunk);
         },
         "is larger than the limit of 4 MiB."},
        {"HTTP 500 with a megabyte of error page",
         [](HostileService::Connection& c) {
             c.send(HostileService::answer("500 Internal Server Error", std::string(1 << 20, '\n')));
         },
         "answered with HTTP status 500: "},
    };
    testsupport::EnvironmentVariable deadline(JsonRpcClient::kDeadlineVariable,
                                              std::to_string(kNodeDeadlineSeconds));
    testsupport::EnvironmentVariable cap(JsonRpcClient::kMaxAnswerVariable, std::nullopt);
    for (const HostileNodeRun& run : runs) {
        SCOPED_TRACE(run.name);
        testsupport::ScratchDir dir;
        HostileService node(run.behaviour);
        auto [service, port] = startServerProcess({"--port", "0", "--data-dir", (dir / "data").string(),
                                                   "--anchor-interval", "0.2", "--ethereum-rpc", node.url()},
                                                  dir / "log");
        const auto registered = std::chrono::steady_clock::now();
        ASSERT_EQ(call(port, "register", {{"hashes", hashHex(run.name)}}).status, 200);

        // Each attempt: the deadline at most, then the next round's interval.
        const auto attempt = std::chrono::seconds(kNodeDeadlineSeconds + 1);
        EXPECT_TRUE(eventually([&] { return !ethereumFailures(dir / "log").empty(); }, 3 * attempt));
        EXPECT_LT(std::chrono::steady_clock::now() - registered, 3 * attempt);
        EXPECT_TRUE(eventually([&] { return ethereumFailures(dir / "log").size() >= 3; }, 6 * attempt));
        service->signal(SIGTERM);
        EXPECT_EQ(service->wait(), 0);

        for (const std::string& line : ethereumFailures(dir / "log")) {
            EXPECT_NE(line.find(run.logged), std::string::npos) << line;
            EXPECT_LT(line.size(), 1000u) << line;
        }
        EXPECT_LE(service->maxRssKiB(), testsupport::memoryBoundKiB(32 * 1024));
    }
}
