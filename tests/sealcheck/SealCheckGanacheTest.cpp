// End to end: files sealed through the real local sealing service anchoring
// in a ganache Ethereum node, then checked by quorvantis-sealcheck alone with
// the service stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "SealCheckFixtures.h"
#include "client/JsonRpcClient.h"
#include "sealcheck/ReportWriter.h"
#include "sealformat/HexQuantity.h"
#include "support/SealServiceProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace sealchecktest;

namespace {

// Seals a small vault once for the whole suite, with the service anchoring in a ganache node, and
// then runs the checker as its own process on what was sealed. The suite setup starts the node,
// waits for it and calls sealVault, which stops the service again; the node stays up because the
// checker asks it about transactions. Whatever goes wrong on the way is kept as text in missing_,
// and SetUp turns that into a skip or a failure. The tests share the vault, so the one that
// tampers works on copies.
json readJson(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

// Index of the Ethereum proof in a seal.
size_t ethereumProof(const json& seal) {
    // The blockchain operation closes an anchored proof, so looking at the last operation is
    // enough. value() yields "" when the key is absent, which lets a proof without an anchor be
    // passed over instead of throwing.
    for (size_t i = 0; i < seal["proofs"].size(); ++i)
        if (seal["proofs"][i]["operations"].back().value("blockchainGeneralName", "") == "Ethereum") return i;
    throw std::runtime_error("the seal has no Ethereum proof");
}

// gtest builds a new fixture object for each test, so the node and the sealed vault are held in
// static members and built once per suite.
class SealCheckGanacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path ganache = std::string(QV_TEST_TOOLS_DIR) + "/node_modules/.bin/ganache";
        if (!fs::exists(ganache)) {
            // Nothing has been allocated yet at this return, and the teardown copes with that: it
            // tests node_ for null, and deleting a null pointer does nothing.
            missing_ = "ganache is not installed at " + ganache.string() +
                       " (scripts/install-deps.sh --with-test-tools installs it)";
            return;
        }
        // The directory comes first because the node's log is written into it.
        work_ = new testsupport::ScratchDir;
        nodeUrl_ = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
        node_ = new testsupport::PipedProcess(
            ganache,
            {"--chain.chainId", "4", "--wallet.deterministic", "--logging.quiet", "--server.host",
             "127.0.0.1", "--server.port", nodeUrl_.substr(nodeUrl_.rfind(':') + 1)},
            *work_ / "ganache.log");
        JsonRpcClient rpc(nodeUrl_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A refused call is expected while the node starts, so a JsonRpcError just leads to the
        // next try. An answer other than "0x4" is retried as well, until the 60 seconds are over.
        for (;;) {
            try {
                if (rpc.call("eth_chainId", json::array()) == "0x4") break;
            } catch (const JsonRpcError&) {
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // node_ stays set here, so the teardown still ends the process.
                missing_ = "ganache did not come up";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Sealing has to follow the wait, since the service is started with this node's URL.
        sealVault();
    }

    // gtest calls this even when the setup returned early. The node is stopped and waited for
    // before work_ goes, because its log lies in that directory.
    static void TearDownTestSuite() {
        if (node_ != nullptr) {
            node_->signal(SIGTERM);
            node_->wait();
        }
        delete node_;
        delete work_;
        node_ = nullptr;
        work_ = nullptr;
    }

    // FAIL and GTEST_SKIP both return from SetUp, and gtest then leaves out the test body. A
    // developer without ganache sees a skip, but with CI set, even to an empty value, the same gap
    // is a failure and can't go unnoticed.
    void SetUp() override {
        if (missing_.empty()) return;
        if (std::getenv("CI") != nullptr) FAIL() << missing_;
        GTEST_SKIP() << missing_;
    }

    // Seals three files through the service and the console, then stops the service.
    static void sealVault() {
        const fs::path vault = *work_ / "vault";
        testsupport::writeFile(vault / "a.txt", "first file");
        testsupport::writeFile(vault / "b.txt", "second file");
        testsupport::writeFile(vault / "sub" / "c.txt", "third file");
        auto [service, port] =
            testsupport::startServerProcess({"--port", "0", "--data-dir", (*work_ / "server-data").string(),
                                             "--anchor-interval", "0.2", "--ethereum-rpc", nodeUrl_},
                                            *work_ / "server.log");
        std::ifstream presetsFile(fs::path(QV_SOURCE_DIR) / "config" / "presets.json");
        const json preset = json::parse(presetsFile).at("presets").at(0);
        const std::vector<std::string> args = {
            "--server",          "http://127.0.0.1:" + std::to_string(port) + "/platform",
            "--apiKey",          preset.at("apiKey").get<std::string>(),
            "--apiCredential",   preset.at("apiCredential").get<std::string>(),
            "--sealDirectory",   vault.string(),
            "--reportScanResult"};
        int status = -1;
        // Anchoring runs at intervals, so one run of the console may not be enough to finish the
        // seals. The status starts at -1 to enter the loop, and a non-zero exit is retried after
        // 200 ms, at most 100 runs, which adds up to 20 seconds of pauses.
        for (int run = 0; run < 100 && status != 0; ++run) {
            status = testsupport::runProgram(testsupport::binPath("quorvantis-cli"), args).exitStatus;
            if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The service is stopped before the status is judged, so neither outcome leaves it
        // running.
        service->signal(SIGTERM);
        service->wait();
        if (status != 0) missing_ = "the vault could not be sealed (status " + std::to_string(status) + ")";
    }

    static fs::path vault() { return *work_ / "vault"; }
    static fs::path ledger() { return *work_ / "server-data" / "devledger.jsonl"; }

    // Puts the options in front of the caller's arguments. The default URL is evaluated at each
    // call, so it is the one the suite setup stored; a test passes another to point the checker
    // elsewhere.
    static testsupport::RunResult sealcheck(std::vector<std::string> args,
                                            const std::string& url = nodeUrl_) {
        args.insert(args.begin(), {"--ethereum-rpc", url, "--ledger", ledger().string()});
        return testsupport::runProgram(testsupport::binPath("quorvantis-sealcheck"), args);
    }

    // Owned by the suite: allocated in SetUpTestSuite and deleted in TearDownTestSuite.
    static inline testsupport::ScratchDir* work_ = nullptr;
    static inline testsupport::PipedProcess* node_ = nullptr;
    static inline std::string nodeUrl_;
    // Empty means the vault is ready; otherwise the reason why the tests can't run.
    static inline std::string missing_;
};

}  // namespace

// The expected time is fetched from the node itself, so a checker that merely repeated the time
// written in the seal would be caught if the two differed.
TEST_F(SealCheckGanacheTest, SealedFilesVerifyWithTheTimeOfTheChain) {
    const std::vector<std::string> files = {(vault() / "a.txt").string(), (vault() / "b.txt").string(),
                                            (vault() / "sub" / "c.txt").string()};
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), files.begin(), files.end());
    const testsupport::RunResult result = sealcheck(args);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    JsonRpcClient rpc(nodeUrl_);
    std::istringstream lines(result.out);
    size_t checked = 0;
    // The counter doubles as the index of the expected file, so reports must come in the order of
    // the arguments. A surplus line makes files.at throw.
    for (std::string line; std::getline(lines, line); ++checked) {
        const json report = json::parse(line);
        EXPECT_EQ(report["file"], files.at(checked));
        EXPECT_EQ(report["status"], "verified");
        ASSERT_EQ(report["proofs"].size(), 2u);
        for (const json& proof : report["proofs"]) {
            EXPECT_EQ(proof["status"], "verified") << proof.dump();
            if (proof["source"] != "Ethereum") continue;
            EXPECT_EQ(proof["instance"], "4");
            // A lower bound, because the number grows with each block mined after the anchoring,
            // such as the one for the transaction the other test sends.
            EXPECT_GE(proof["confirmations"].get<uint64_t>(), 1u);
            const uint64_t block = proof["block"];
            // The node wants the block number as a hex quantity, so block 26 is asked for as
            // "0x1a". The false requests transaction hashes instead of whole transactions.
            const json onChain = rpc.call("eth_getBlockByNumber", json::array({"0x" +
                                                                                   [&] {
                                                                                       std::ostringstream hex;
                                                                                       hex << std::hex
                                                                                           << block;
                                                                                       return hex.str();
                                                                                   }(),
                                                                               false}));
            // Block timestamps are hex seconds while the report's formatter takes milliseconds:
            // "0x10" is 16 seconds and is passed on as 16000.
            const uint64_t seconds = *sealformat::parseHexQuantity(onChain["timestamp"].get<std::string>());
            EXPECT_EQ(proof["time"], sealcheck::isoUtcText(seconds * 1000));
        }
    }
    // Without this, empty output would pass, as the loop would not run at all.
    EXPECT_EQ(checked, files.size());

    const testsupport::RunResult human = sealcheck({files[0]});
    EXPECT_EQ(human.exitStatus, 0);
    EXPECT_NE(human.out.find("proof 2: Ethereum 4, transaction 0x"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find(" UTC, "), std::string::npos) << human.out;
    // The optional "s" admits a count of one, and the newline requires the verdict to end its
    // line.
    EXPECT_TRUE(std::regex_search(human.out, std::regex(" confirmations?: verified\n"))) << human.out;
}

TEST_F(SealCheckGanacheTest, TamperedSealsFailAndUnreachableOrPendingOnesWait) {
    JsonRpcClient rpc(nodeUrl_);
    const json accounts = rpc.call("eth_accounts", json::array());
    // A mined transaction with a well-formed input, the anchor tag and a digest, but for another
    // value. It shows that finding the transaction and its tag is not enough for a proof.
    const json otherTransaction =
        rpc.call("eth_sendTransaction", json::array({{{"from", accounts[0]},
                                                      {"to", accounts[0]},
                                                      {"data", "0x" + taggedHex(digestOfText("other"))}}}));
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());

    // Status 1 is expected where the evidence contradicts the file or seal, and 2 where the
    // question stays open. The reason is a part of the text on standard output.
    struct Case {
        const char* what;
        std::function<void(const fs::path& file, json& seal)> tamper;
        std::string url;
        int status;
        const char* reason;
    };
    // The explicit json& matters: without it the lambda would return a copy, and edits to the
    // operation would not reach the seal.
    auto lastOp = [](json& seal) -> json& {
        return seal["proofs"][ethereumProof(seal)]["operations"].back();
    };
    const std::vector<Case> cases = {
        {"the file changed", [](const fs::path& file, json&) { testsupport::writeFile(file, "first file!"); },
         nodeUrl_, 1, "the file has changed"},
        {"a path step changed",
         [](const fs::path&, json& seal) {
             // Changes one operand but leaves the recorded anchored value, so the recomputed path
             // ends somewhere else.
             seal["proofs"][ethereumProof(seal)]["operations"][1]["hash"] =
                 sealformat::toHex(digestOfText("forged"));
         },
         nodeUrl_, 1, "the path leads to"},
        {"the anchored value changed",
         [](const fs::path&, json& seal) {
             json& ops = seal["proofs"][ethereumProof(seal)]["operations"];
             // The anchored value is the last operation but one. With five operations it is at
             // index 3; the new step is inserted there and the value moves to 4, still just before
             // the blockchain operation. As the value has become the hash of the old one and the
             // extra digest, the path stays consistent and the mismatch shows up only against the
             // transaction's input.
             const size_t anchorAt = ops.size() - 2;
             const sealformat::Digest anchored =
                 *sealformat::digestFromHex(ops[anchorAt]["hash"].get<std::string>());
             const sealformat::Digest extra = digestOfText("extra");
             ops[anchorAt]["hash"] = sealformat::toHex(sealformat::sha256Concat(anchored, extra));
             ops.insert(ops.begin() + static_cast<long>(anchorAt),
                        json{{"opcode", "APPEND_THEN_SHA256"}, {"hash", sealformat::toHex(extra)}});
         },
         nodeUrl_, 1, "not the anchor tag 565301 followed by the anchored value"},
        {"another real transaction",
         [&](const fs::path&, json& seal) { lastOp(seal)["blockChainId"] = otherTransaction; }, nodeUrl_, 1,
         "the transaction's input is 0x565301"},
        {"a transaction the chain does not know",
         [&](const fs::path&, json& seal) { lastOp(seal)["blockChainId"] = "0x" + std::string(64, 'c'); },
         nodeUrl_, 1, "is not known on chain 4"},
        {"the chain id changed", [&](const fs::path&, json& seal) { lastOp(seal)["instanceName"] = "5"; },
         nodeUrl_, 1, "the seal names Ethereum chain 5, but the node at"},
        {"the node unreachable", [](const fs::path&, json&) {}, unreachable, 2, "could not be reached"},
        {"a pending seal",
         [](const fs::path&, json& seal) {
             json& ops = seal["proofs"][ethereumProof(seal)]["operations"];
             // Removes the anchored value and the blockchain operation together, leaving a path
             // without an anchor.
             ops.erase(ops.end() - 2, ops.end());
             seal["isComplete"] = false;
         },
         nodeUrl_, 2, "not anchored yet"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A numbered directory per case keeps the shared vault intact and one case's changes out
        // of the next.
        const fs::path dir = *work_ / "cases" / std::to_string(++number);
        fs::create_directories(dir);
        fs::copy_file(vault() / "a.txt", dir / "a.txt");
        json seal = readJson(vault() / "a.txt.seal");
        // The seal is written back after this call, so a case may change the file, the seal in
        // memory, or neither.
        c.tamper(dir / "a.txt", seal);
        testsupport::writeFile(dir / "a.txt.seal", seal.dump());
        const testsupport::RunResult result = sealcheck({(dir / "a.txt").string()}, c.url);
        EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
        EXPECT_NE(result.out.find(c.reason), std::string::npos) << result.out;
        // A bad or undecided seal is a result, reported on standard output, so nothing may appear
        // on the error stream.
        EXPECT_EQ(result.err, "");
    }
}
