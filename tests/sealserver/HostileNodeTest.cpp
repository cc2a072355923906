#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "FakeEthereumNode.h"
#include "ServerTestSupport.h"
#include "client/JsonRpcClient.h"
#include "sealformat/Seal.h"
#include "support/EnvironmentVariable.h"
#include "support/HostileService.h"
#include "support/TestSupport.h"

using namespace sealtest;
using testsupport::HostileService;
using Clock = std::chrono::steady_clock;

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesWith(const std::filesystem::path& log, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream text(readAll(log));
    for (std::string line; std::getline(text, line);)
        if (line.find(part) != std::string::npos) lines.push_back(line);
    return lines;
}

// The log's lines about failed Ethereum anchorings.
std::vector<std::string> ethereumFailures(const std::filesystem::path& log) {
    return linesWith(log, " in ethereum failed, will retry: ");
}

// A node under test: where it listens and how many anchoring attempts reached it.
struct Node {
    std::string url;
    std::function<std::optional<size_t>()> attempts;
    std::shared_ptr<void> server;
};

// A hostile node that answers every request as `behaviour` says, counting attempts.
Node hostile(HostileService::Behaviour behaviour) {
    auto count = std::make_shared<std::atomic<size_t>>(0);
    auto server = std::make_shared<HostileService>([count, behaviour](HostileService::Connection& c) {
        if (isAttemptStart(c.request())) ++*count;
        behaviour(c);
    });
    const std::string url = server->url();
    return {url, [count]() -> std::optional<size_t> { return count->load(); }, server};
}

Node lying(FakeEthereumNode::Lie lie) {
    auto node = std::make_shared<FakeEthereumNode>(lie);
    return {node->url(), [node]() -> std::optional<size_t> { return node->attempts(); }, node};
}

struct NodeCase {
    std::string name;
    std::function<Node()> start;
    double attemptSeconds;  // the service's --anchor-attempt
    std::string logged;     // part of the log line of each failed attempt
};

// The call (with its timing) must come back quickly although the node hangs.
Reply timedCall(const std::string& operation, int port, const Params& params) {
    const auto began = Clock::now();
    Reply reply = call(port, operation, params);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(1)) << operation;
    return reply;
}

// The individual seal of single registration `id`.
nlohmann::json sealOf(int port, const std::string& id) {
    return timedCall("getseal", port, {{"retrievalIds", id}}).json["documents"][0]["seal"];
}

bool ledgerAnchored(const nlohmann::json& seal) {
    const auto proofs = sealformat::parseIndividualSeal(seal);
    return !proofs.empty() && proofs[0].anchor && proofs[0].anchor->blockchainGeneralName == "Local";
}

// Registers a hash and waits for its development ledger anchoring, which
// must come within a few anchor intervals however the node behaves.
std::string registerAndSeeLedgerAnchor(int port, const std::string& text) {
    const auto id =
        timedCall("register", port, {{"hashes", hashHex(text)}}).json["documents"][0]["retrievalId"];
    EXPECT_TRUE(eventually([&] { return ledgerAnchored(sealOf(port, id)); }, std::chrono::milliseconds(1500)))
        << text;
    return id;
}

}  // namespace

// The real service anchoring to a node that misbehaves. Each source anchors
// on its own lane: the development ledger anchors every registration on time
// while the node hangs, requests are answered meanwhile, an Ethereum attempt
// ends by its deadline (or at once when the service stops) with one short
// log line, no seal ever names a transaction the node altered or swapped,
// memory stays bounded by the answer cap (4 MiB) and SIGTERM ends the service
// promptly, even in the middle of a call that could last 30 seconds.
TEST(HostileNode, TheLedgerAnchorsOnTimeAndNoSealNamesWhatTheNodeAltered) {
    const std::string chunk(64 * 1024, 'x');
    const std::vector<NodeCase> cases = {
        {"trickling a byte every 2 seconds, a call allowed 30 seconds",
         [] {
             return hostile([](HostileService::Connection& c) {
                 if (c.send(HostileService::headers(1000))) c.repeat(" ", std::chrono::seconds(2));
             });
         },
         30, "was cancelled"},
        {"silent: accepts and never answers",
         [] { return hostile([](HostileService::Connection& c) { c.hold(); }); }, 1.5,
         "was not complete within the deadline of"},
        {"flooding without end",
         [=] {
             return hostile([=](HostileService::Connection& c) {
                 if (c.send(HostileService::headers())) c.repeat(chunk);
             });
         },
         5, "is larger than the limit of 4 MiB."},
        {"HTTP 500 with a megabyte of error page",
         [] {
             return hostile([](HostileService::Connection& c) {
                 c.send(HostileService::answer("500 Internal Server Error", std::string(1 << 20, '\n')));
             });
         },
         5, "answered with HTTP status 500: "},
        {"dead: nothing listens",
         [] {
             const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
             return Node{url, [] { return std::optional<size_t>(); }, nullptr};
         },
         5, "could not be reached"},
        {"lying: the mined transaction carries other input",
         [] { return lying(FakeEthereumNode::Lie::AltersInput); }, 5,
         "does not carry the anchor tag and the round's root"},
        {"lying: another transaction under the hash asked for",
         [] { return lying(FakeEthereumNode::Lie::OtherTransaction); }, 5, "the node answered with another"},
    };
    testsupport::EnvironmentVariable deadline(JsonRpcClient::kDeadlineVariable, std::nullopt);
    testsupport::EnvironmentVariable cap(JsonRpcClient::kMaxAnswerVariable, std::nullopt);
    for (const NodeCase& run : cases) {
        SCOPED_TRACE(run.name);
        testsupport::ScratchDir dir;
        const Node node = run.start();
        auto [service, port] = startServerProcess(
            {"--port", "0", "--data-dir", (dir / "data").string(), "--anchor-interval", "0.2",
             "--anchor-attempt", std::to_string(run.attemptSeconds), "--ethereum-rpc", node.url},
            dir / "log");
        const auto started = Clock::now();
        std::vector<std::string> ids = {registerAndSeeLedgerAnchor(port, run.name)};
        // An attempt that fails by itself does so within its deadline.
        if (run.attemptSeconds < 30) {
            const auto bound = std::chrono::milliseconds(static_cast<int>(run.attemptSeconds * 1000) + 1500);
            EXPECT_TRUE(eventually([&] { return !ethereumFailures(dir / "log").empty(); }, bound));
            EXPECT_TRUE(eventually([&] { return ethereumFailures(dir / "log").size() >= 2; }, 2 * bound));
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        // Later registrations are anchored in the ledger on time as well.
        ids.push_back(registerAndSeeLedgerAnchor(port, run.name + " later"));
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));
        for (const auto& id : ids) {
            const auto seal = sealOf(port, id);
            EXPECT_FALSE(seal["isComplete"].get<bool>());
            const auto proofs = sealformat::parseIndividualSeal(seal);
            ASSERT_EQ(proofs.size(), 2u);
            EXPECT_FALSE(proofs[1].anchor.has_value()) << "a seal names the transaction " << seal.dump();
        }

        const auto stopping = Clock::now();
        service->signal(SIGTERM);
        EXPECT_EQ(service->wait(), 0);
        EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(3));

        EXPECT_TRUE(linesWith(dir / "log", "anchored in Ethereum").empty());
        const auto failures = ethereumFailures(dir / "log");
        EXPECT_FALSE(failures.empty());
        for (const std::string& line : failures) {
            // The attempt running when the service stops ends as cancelled.
            const bool cancelled = line.find("was cancelled") != std::string::npos;
            EXPECT_TRUE(cancelled || line.find(run.logged) != std::string::npos) << line;
            EXPECT_LT(line.size(), 1000u) << line;
        }
        // One line per attempt: at most the attempt that stopping cut short
        // before it reached the node has a line the node did not count.
        if (const auto attempts = node.attempts()) {
            EXPECT_GE(failures.size(), *attempts);
            EXPECT_LE(failures.size(), *attempts + 1);
        }
        EXPECT_LE(service->maxRssKiB(), testsupport::memoryBoundKiB(32 * 1024));
    }
}
