// End to end: files sealed through the real local service anchoring in a
// ganache node that mines a block every two seconds while unrelated
// transactions keep arriving (so that the anchoring block's trie has branch
// nodes); their evidence is saved, the node stopped, and the files are
// proven offline, by quorvantis-sealcheck and by the stock OpenTimestamps
// library replaying the exported .ots files.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "SealCheckFixtures.h"
#include "client/JsonRpcClient.h"
#include "core/Util.h"
#include "ethereum/BlockHeader.h"
#include "sealformat/HexQuantity.h"
#include "support/SealServiceProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json readJson(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

// Writes a number the way JSON-RPC expects a quantity, in hex without leading zeros: 123 becomes
// "0x7b".
std::string quantityText(uint64_t value) {
    std::ostringstream hex;
    hex << "0x" << std::hex << value;
    return hex.str();
}

// Where ganache says a file's Ethereum proof was mined.
struct Mined {
    // Taken from the node's own answers while it runs, so the offline reports can be compared with
    // a source other than the evidence files.
    uint64_t block = 0;
    std::string blockHash;
    size_t transactionsInBlock = 0;
};

// Shares one expensive setup among all tests: SetUpTestSuite starts the node, has the files
// sealed, saves their evidence and stops the node again. The tests then work on what is left on
// disk and in the static fields. Those that tamper do so on copies made by copyOfA, so the vault's
// files, seals and evidence stay valid for the others.
class EvidenceGanacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path ganache = std::string(QV_TEST_TOOLS_DIR) + "/node_modules/.bin/ganache";
        if (!fs::exists(ganache)) {
            // Only noted here; SetUp turns the text into a skip or a failure for each test.
            missing_ = "ganache is not installed at " + ganache.string() +
                       " (scripts/install-deps.sh --with-test-tools installs it)";
            return;
        }
        work_ = new testsupport::ScratchDir;
        const std::string port = std::to_string(testsupport::freeLoopbackPort());
        nodeUrl_ = "http://127.0.0.1:" + port;
        // Chain id 4 is what the proofs and the expected texts below name. A block every two
        // seconds, instead of one per transaction, lets several transactions share a block.
        node_ = new testsupport::PipedProcess(
            ganache,
            {"--chain.chainId", "4", "--wallet.deterministic", "--logging.quiet", "--miner.blockTime", "2",
             "--server.host", "127.0.0.1", "--server.port", port},
            *work_ / "ganache.log");
        JsonRpcClient rpc(nodeUrl_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The process exists before it listens, so early calls fail and are tried again every 200
        // ms until the chain id comes back or 60 seconds have passed.
        for (;;) {
            try {
                if (rpc.call("eth_chainId", json::array()) == "0x4") break;
            } catch (const JsonRpcError&) {
            }
            if (std::chrono::steady_clock::now() > deadline) {
                missing_ = "ganache did not come up";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        sealAndSaveEvidence();
        // From here on no node answers at nodeUrl_. The tests depend on that: offline checks must
        // succeed without it, and saving again must find it gone.
        node_->signal(SIGTERM);
        node_->wait();
    }

    static void TearDownTestSuite() {
        // The node goes before the scratch directory, because its log path lies inside. Both
        // pointers are null if the setup ended early, and deleting null does nothing.
        delete node_;
        delete work_;
        node_ = nullptr;
        work_ = nullptr;
    }

    void SetUp() override {
        if (missing_.empty()) return;
        // Where CI is set, a missing tool is a failure, so the tests cannot drop out there
        // unnoticed. Elsewhere they are skipped.
        if (std::getenv("CI") != nullptr) FAIL() << missing_;
        GTEST_SKIP() << missing_;
    }

    // Seals three files, saves their evidence, notes where the node says each was mined, and runs
    // the two checks that need the node alive. On failure it leaves the reason in missing_ and
    // returns early.
    static void sealAndSaveEvidence() {
        const fs::path vault = *work_ / "vault";
        testsupport::writeFile(vault / "a.txt", "first file");
        testsupport::writeFile(vault / "b.txt", "second file");
        testsupport::writeFile(vault / "sub" / "c.txt", "third file");
        JsonRpcClient rpc(nodeUrl_);
        const json accounts = rpc.call("eth_accounts", json::array());
        // Unrelated transactions while the service anchors: bounded in number and time.
        std::atomic<bool> stop{false};
        // Runs beside the service to fill the blocks. It has a client of its own rather than
        // sharing rpc with the main thread.
        std::thread traffic([&] {
            JsonRpcClient other(nodeUrl_);
            // With a pause of 50 ms after each, 400 transactions last at least 20 seconds; stop
            // ends the loop sooner once sealing is done.
            for (int i = 0; i < 400 && !stop; ++i) {
                try {
                    other.call("eth_sendTransaction",
                               json::array({{{"from", accounts[1]}, {"to", accounts[2]}, {"value", "0x1"}}}));
                } catch (const JsonRpcError&) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        // Port 0 lets the service pick a free port, which is returned for the URL below. The data
        // directory also holds the ledger that ledger() points to.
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
        // Starts at -1 so that the loop below runs at least once.
        int status = -1;
        // The client is run again until it exits with 0, at most 150 times with 300 ms between
        // runs, which is 45 seconds of waiting besides the runs themselves.
        for (int run = 0; run < 150 && status != 0; ++run) {
            status = testsupport::runProgram(testsupport::binPath("quorvantis-cli"), args).exitStatus;
            if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // The flag has to be set before join, or join would wait for all 400 transactions. Joining
        // comes before the early returns below, since destroying a thread that is still joinable
        // ends the program.
        stop = true;
        traffic.join();
        service->signal(SIGTERM);
        service->wait();
        if (status != 0) {
            missing_ = "the vault could not be sealed (status " + std::to_string(status) + ")";
            return;
        }
        // Both sources are named, so the evidence file gets an Ethereum entry and one from the
        // local ledger.
        const testsupport::RunResult saved = sealcheck(
            {"--save-evidence", "--ethereum-rpc", nodeUrl_, "--ledger", ledger().string(), vault.string()});
        if (saved.exitStatus != 0) {
            missing_ = "the evidence could not be saved: " + saved.out + saved.err;
            return;
        }
        for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) {
            const json seal = readJson(vault / (std::string(name) + ".seal"));
            for (const json& proof : seal["proofs"]) {
                // The last operation of a proof names the blockchain that anchors it; proofs
                // anchored elsewhere are passed over.
                const json& last = proof["operations"].back();
                if (last.value("blockchainGeneralName", "") != "Ethereum") continue;
                // For an anchor the field blockChainId holds the transaction's hash, which leads
                // to the block. The block is then asked for by hash, so its transaction count
                // belongs to that very block.
                const json tx = rpc.call("eth_getTransactionByHash", json::array({last["blockChainId"]}));
                const json block = rpc.call("eth_getBlockByHash", json::array({tx["blockHash"], false}));
                mined_[name] = {*sealformat::parseHexQuantity(tx["blockNumber"].get<std::string>()),
                                tx["blockHash"].get<std::string>(), block["transactions"].size()};
                // The block before is fetched as well and encoded again from the node's JSON. It
                // gives a later test a genuine header of the same chain that does not belong to
                // the proof.
                const json previous = rpc.call("eth_getBlockByNumber",
                                               json::array({quantityText(mined_[name].block - 1), false}));
                const ethereum::Bytes header = ethereum::encodeHeader(previous);
                otherHeader_ = "0x" + Util::toHex(header);
            }
        }
        // While the node is up: the offline check compares the block hash with it.
        compared_ = sealcheck({"--offline", "--ethereum-rpc", nodeUrl_, (vault / "a.txt").string()});
        const fs::path forged = copyOfA("forged-header");
        // Changes one digit of the header. Its transactions root stays intact, so the trie proof
        // still holds and only the comparison with the node can tell.
        json evidence = readJson(forged.string() + ".sealevidence");
        for (json& entry : evidence["proofs"])
            if (entry["source"] == "Ethereum") {
                std::string header = entry["header"];
                // For a string of whole bytes, size - 9 is the low digit of the fifth byte from
                // the end, the same one that flip(header, -5) changes in the tampering test.
                header[header.size() - 9] = header[header.size() - 9] == '0' ? '1' : '0';
                entry["header"] = header;
            }
        testsupport::writeFile(forged.string() + ".sealevidence", evidence.dump());
        // Run now because the node is stopped before the first test starts; the result is kept for
        // the test that reads it.
        comparedForged_ = sealcheck({"--offline", "--ethereum-rpc", nodeUrl_, forged.string()});
    }

    static fs::path vault() { return *work_ / "vault"; }
    static fs::path ledger() { return *work_ / "server-data" / "devledger.jsonl"; }

    static testsupport::RunResult sealcheck(const std::vector<std::string>& args) {
        return testsupport::runProgram(testsupport::binPath("quorvantis-sealcheck"), args);
    }

    // A copy of a.txt with its seal and evidence in a fresh directory.
    static fs::path copyOfA(const std::string& name) {
        // Each name gets its own directory, and the files keep their names, because seal and
        // evidence are found by adding a suffix to the path of the file.
        const fs::path dir = *work_ / "cases" / name;
        fs::create_directories(dir);
        for (const char* file : {"a.txt", "a.txt.seal", "a.txt.sealevidence"})
            fs::copy_file(vault() / file, dir / file, fs::copy_options::overwrite_existing);
        return dir / "a.txt";
    }

    // Held by pointer so that the setup decides when the directory and the node begin and the
    // teardown when they end, rather than static construction and destruction.
    static inline testsupport::ScratchDir* work_ = nullptr;
    static inline testsupport::PipedProcess* node_ = nullptr;
    static inline std::string nodeUrl_;
    // Empty means that the setup succeeded; any text is the reason why the tests cannot run.
    static inline std::string missing_;
    static inline std::map<std::string, Mined> mined_;
    static inline std::string otherHeader_;
    static inline testsupport::RunResult compared_;
    static inline testsupport::RunResult comparedForged_;
};

}  // namespace

TEST_F(EvidenceGanacheTest, EveryFileVerifiesOfflineWithTheBlockGanacheReported) {
    // Would be smaller if a file had no Ethereum proof, in which case the loops below would pass
    // without checking it.
    ASSERT_EQ(mined_.size(), 3u);
    std::vector<std::string> args = {"--offline", "--json"};
    for (const auto& [name, mined] : mined_) {
        args.push_back((vault() / name).string());
        // Branch nodes only come with several transactions in the block.
        EXPECT_GE(mined.transactionsInBlock, 2u) << name;
    }
    const testsupport::RunResult result = sealcheck(args);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    // With --json there is one line per file, in the order of the arguments.
    const std::vector<std::string> reports = testsupport::linesOf(result.out);
    ASSERT_EQ(reports.size(), mined_.size());
    size_t i = 0;
    // The map is walked in the same sorted order as when args was filled, so report i belongs to
    // the i-th name.
    for (const auto& [name, mined] : mined_) {
        SCOPED_TRACE(name);
        const json report = json::parse(reports[i++]);
        EXPECT_EQ(report["status"], "verified");
        // One proof is anchored in Ethereum and the other in the local ledger, and both must hold
        // without a source being asked.
        ASSERT_EQ(report["proofs"].size(), 2u);
        for (const json& proof : report["proofs"]) {
            EXPECT_EQ(proof["status"], "verified") << proof.dump();
            EXPECT_EQ(proof["offline"], true);
            if (proof["source"] != "Ethereum") {
                EXPECT_TRUE(proof.contains("lastRecordHash"));
                continue;
            }
            // Number and hash are worked out from the evidence alone and must equal what ganache
            // reported while it ran.
            EXPECT_EQ(proof["block"], mined.block);
            EXPECT_EQ(proof["blockHash"], mined.blockHash);
        }
    }
    // The scan's filter passes over the evidence as over the other companions.
    const testsupport::RunResult tree = sealcheck({vault().string()});
    EXPECT_EQ(tree.out.find(".sealevidence"), std::string::npos) << tree.out;
    // Three files were sealed, and the evidence files next to them must not add to that count.
    EXPECT_NE(tree.out.find(" 3 sealed"), std::string::npos) << tree.out;

    const testsupport::RunResult human = sealcheck({"--offline", (vault() / "a.txt").string()});
    EXPECT_EQ(human.exitStatus, 0);
    const Mined& a = mined_["a.txt"];
    EXPECT_NE(human.out.find("Ethereum 4, block " + std::to_string(a.block) + ", hash " + a.blockHash + ", "),
              std::string::npos)
        << human.out;
    // The offline check cannot know whether the block is on the chain, so its line must tell the
    // reader to compare the hash.
    EXPECT_NE(human.out.find(
                  " UTC: verified offline; compare the block hash with any node or explorer of that chain\n"),
              std::string::npos)
        << human.out;
}

// With a node on the command line the offline check also asks it for the
// block's hash: the same hash confirms, another fails the proof.
TEST_F(EvidenceGanacheTest, WithTheNodeTheBlockHashIsComparedToo) {
    const Mined& a = mined_["a.txt"];
    EXPECT_EQ(compared_.exitStatus, 0) << compared_.out;
    EXPECT_NE(compared_.out.find("verified offline; the node at " + nodeUrl_ + " gives block " +
                                 std::to_string(a.block) + " the same hash"),
              std::string::npos)
        << compared_.out;
    // Without the node this header passes, as the case "another byte of the header" shows with
    // status 0. With it, the differing hash turns the result into a failure with status 1.
    EXPECT_EQ(comparedForged_.exitStatus, 1) << comparedForged_.out;
    EXPECT_NE(comparedForged_.out.find("failed: the node at " + nodeUrl_ + " gives block " +
                                       std::to_string(a.block) + " the hash " + a.blockHash +
                                       ", not the evidence's 0x"),
              std::string::npos)
        << comparedForged_.out;
}

TEST_F(EvidenceGanacheTest, TamperedEvidenceSealsAndFilesFailInOneLine) {
    // Returns a reference into the evidence, so that what a case assigns through it ends up in the
    // file written later. It throws if there is no such entry, which stops a case from passing
    // without having changed anything.
    auto ethereumEntry = [](json& evidence) -> json& {
        for (json& entry : evidence["proofs"])
            if (entry["source"] == "Ethereum") return entry;
        throw std::runtime_error("no Ethereum evidence");
    };
    // Flips the last hex digit of byte `at` (counted from the end when negative).
    auto flip = [](std::string& hex, long at) {
        // Skips the "0x" and picks the low digit: at = 0 gives index 3. A negative count relies on
        // the unsigned sum wrapping round: -3 gives size - 5, the low digit of the third byte from
        // the end.
        const size_t index =
            at >= 0 ? 2 + 2 * static_cast<size_t>(at) + 1 : hex.size() + 2 * static_cast<size_t>(at) + 1;
        // The digit always changes, since 0 becomes 1 and anything else becomes 0, and the result
        // is still valid hex. The refusal must therefore come from the hashes and not from
        // parsing.
        hex[index] = hex[index] == '0' ? '1' : '0';
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& file, json& seal, json& evidence)> tamper;
        int status;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a byte of the raw transaction",
         [&](const fs::path&, json&, json& e) {
             // Works on a copy of the string, which has to be assigned back to reach the evidence.
             std::string raw = ethereumEntry(e)["rawTransaction"];
             flip(raw, -3);
             ethereumEntry(e)["rawTransaction"] = raw;
         },
         1, "the evidence's raw transaction hashes to 0x"},
        {"a byte of a trie node",
         [&](const fs::path&, json&, json& e) {
             std::string node = ethereumEntry(e)["trieProof"][0];
             flip(node, 10);
             ethereumEntry(e)["trieProof"][0] = node;
         },
         1, "the trie proof does not lead from block"},
        {"a byte of the header's transactionsRoot",
         [&](const fs::path&, json&, json& e) {
             std::string header = ethereumEntry(e)["header"];
             const ethereum::Bytes bytes = Util::fromHex(header.substr(2));
             // The decoder says where the root starts, so the case does not depend on the length
             // of the fields before it. Adding 7 hits the eighth of its 32 bytes.
             flip(header, static_cast<long>(ethereum::decodeHeader(bytes).transactionsRootOffset + 7));
             ethereumEntry(e)["header"] = header;
         },
         1, "the trie proof does not lead from block"},
        // Any other byte still proves the transaction in a block, but one whose
        // hash is not the chain's: the hash shown is what a reader compares.
        {"another byte of the header",
         [&](const fs::path&, json&, json& e) {
             std::string header = ethereumEntry(e)["header"];
             flip(header, -5);
             ethereumEntry(e)["header"] = header;
         },
         0, "compare the block hash with any node or explorer of that chain"},
        {"a step of the seal's path",
         [](const fs::path&, json& s, json&) {
             // Puts a well-formed but unrelated digest into the path, so each step can still be
             // computed but the end no longer matches the anchor. Proofs with three operations or
             // fewer are left alone.
             for (json& proof : s["proofs"])
                 if (proof["operations"].size() > 3)
                     proof["operations"][1]["hash"] =
                         sealformat::toHex(sealchecktest::digestOfText("forged"));
         },
         1, "the path leads to"},
        {"the file", [](const fs::path& f, json&, json&) { testsupport::writeFile(f, "first file!"); }, 1,
         "the file has changed"},
        {"the evidence of another file",
         [](const fs::path&, json&, json& e) { e = readJson(vault() / "b.txt.sealevidence"); }, 1,
         "is for another file"},
        {"the header of another block",
         [&](const fs::path&, json&, json& e) { ethereumEntry(e)["header"] = otherHeader_; }, 1,
         "the trie proof does not lead from block"},
        {"no evidence at all",
         [](const fs::path& f, json&, json&) { fs::remove(f.string() + ".sealevidence"); }, 2,
         "there is no evidence file"},
        {"evidence that is not JSON",
         [](const fs::path& f, json&, json&) {
             // Written straight to the file, since text cut off like this cannot be held in the
             // parsed evidence.
             testsupport::writeFile(f.string() + ".sealevidence", "{\"proofs\":");
         },
         1, "is malformed: it is not valid JSON"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = copyOfA(std::to_string(++number));
        // Seal and evidence are parsed before tampering, so a case can change them in memory or
        // act on the files directly.
        json seal = readJson(file.string() + ".seal");
        json evidence = readJson(file.string() + ".sealevidence");
        c.tamper(file, seal, evidence);
        testsupport::writeFile(file.string() + ".seal", seal.dump());
        // A removed evidence file must stay removed, and the broken text must not be replaced by
        // the intact copy that was parsed before it was written.
        if (fs::exists(file.string() + ".sealevidence") && evidence.is_object() &&
            std::string(c.what) != "evidence that is not JSON")
            testsupport::writeFile(file.string() + ".sealevidence", evidence.dump());
        const testsupport::RunResult result = sealcheck({"--offline", file.string()});
        EXPECT_EQ(result.exitStatus, c.status) << result.out;
        EXPECT_NE(result.out.find(c.reason), std::string::npos) << result.out;
        // Never the chain's block hash for what was tampered with.
        EXPECT_EQ(result.out.find(mined_["a.txt"].blockHash), std::string::npos) << result.out;
        // A failed or missing proof is a result and belongs in the report, so nothing may appear
        // on the error stream.
        EXPECT_EQ(result.err, "");
        // The same case again in the other format: status and reason must not depend on how the
        // report is written.
        const testsupport::RunResult asJson = sealcheck({"--offline", "--json", file.string()});
        EXPECT_EQ(asJson.exitStatus, result.exitStatus);
        EXPECT_NE(asJson.out.find(c.reason), std::string::npos) << asJson.out;
    }
}

TEST_F(EvidenceGanacheTest, TheStockOpenTimestampsLibraryReplaysTheExportToTheBlockHash) {
    // Needs no node, only the evidence saved in the setup. The .ots files are written next to the
    // sealed files.
    const testsupport::RunResult exported =
        sealcheck({"--export-ots", (vault() / "a.txt").string(), (vault() / "b.txt").string()});
    ASSERT_EQ(exported.exitStatus, 0) << exported.out << exported.err;
    // Runs the export through an independent implementation, which starts from the file and prints
    // the digest each attestation ends at.
    auto replay = [](const fs::path& file, const fs::path& ots) {
        return testsupport::runProgram(
            "/usr/bin/python3",
            {std::string(QV_SOURCE_DIR) + "/tests/sealcheck/ots_replay.py", file.string(), ots.string()});
    };
    const testsupport::RunResult probe = replay(vault() / "a.txt", vault() / "a.txt.ots");
    // The script's status 2 is taken to mean that the library is missing. Where CI is set the test
    // goes on and then fails at the status check below.
    if (probe.exitStatus == 2 && std::getenv("CI") == nullptr)
        GTEST_SKIP() << "python3-opentimestamps is missing: " << probe.out;
    for (const char* name : {"a.txt", "b.txt"}) {
        SCOPED_TRACE(name);
        const Mined& mined = mined_[name];
        const json evidence = readJson(vault() / (std::string(name) + ".sealevidence"));
        std::string recordHash;
        // The ledger's attestation must end at the hash of the first record in the evidence.
        for (const json& entry : evidence["proofs"])
            if (entry["source"] == "Local") recordHash = entry["records"][0]["hash"];
        const testsupport::RunResult result = replay(vault() / name, vault() / (std::string(name) + ".ots"));
        ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("digest ok\n"), std::string::npos) << result.out;
        // Payload: varuint chain 4, varuint block number (below 128 here).
        ASSERT_LT(mined.block, 128u);
        std::ostringstream payload;
        // The stream prints no leading zero, so one is added for blocks below 16: block 11 gives
        // "040b" and block 17 gives "0411".
        payload << "04" << std::hex << (mined.block < 16 ? "0" : "") << mined.block;
        EXPECT_NE(
            result.out.find("b46533856dee0340 " + mined.blockHash.substr(2) + " " + payload.str() + "\n"),
            std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("e5fd9fbb9a6060b5 " + recordHash + " "), std::string::npos) << result.out;
    }

    // One changed operation: a byte of the header that the export prepends.
    const fs::path tampered = *work_ / "tampered.ots";
    std::ifstream in(vault() / "a.txt.ots", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const json evidence = readJson(vault() / "a.txt.sealevidence");
    std::string header;
    for (const json& entry : evidence["proofs"])
        if (entry["source"] == "Ethereum") header = entry["header"];
    // The first 80 hex digits after "0x" are the header's first 40 bytes, long enough to find the
    // place in the binary export where the header is prepended.
    const std::vector<uint8_t> start = Util::fromHex(header.substr(2, 80));
    const size_t at = bytes.find(std::string(start.begin(), start.end()));
    ASSERT_NE(at, std::string::npos);
    // Byte 20 lies within the 40 bytes just found, so only the prepended data changes and the
    // structure of the file still parses.
    bytes[at + 20] = static_cast<char>(bytes[at + 20] ^ 1);
    testsupport::writeFile(tampered, bytes);
    const testsupport::RunResult missed = replay(vault() / "a.txt", tampered);
    // The replay still runs to its end: a changed operand gives another digest, not an error. What
    // has to be missing is the block hash, while the attestation itself is still listed.
    ASSERT_EQ(missed.exitStatus, 0) << missed.out << missed.err;
    EXPECT_EQ(missed.out.find(mined_["a.txt"].blockHash.substr(2)), std::string::npos) << missed.out;
    EXPECT_NE(missed.out.find("b46533856dee0340 "), std::string::npos) << missed.out;
}

// Saving again once the node is gone gathers what it can (the ledger) and
// keeps the earlier Ethereum evidence: nothing is lost.
TEST_F(EvidenceGanacheTest, SavingWithTheNodeGoneKeepsTheEarlierEvidence) {
    const fs::path file = copyOfA("saved-again");
    // Read before the second save, to compare the whole evidence with what is there afterwards.
    const json before = readJson(file.string() + ".sealevidence");
    const testsupport::RunResult result = sealcheck(
        {"--save-evidence", "--ethereum-rpc", nodeUrl_, "--ledger", ledger().string(), file.string()});
    // The status is 2 although the ledger could be read, because one of the sources could not be
    // asked.
    EXPECT_EQ(result.exitStatus, 2) << result.out << result.err;
    EXPECT_NE(result.out.find("not checked: the Ethereum node could not be asked"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("the earlier evidence for it is kept"), std::string::npos) << result.out;
    // The Ethereum entry must survive, and the ledger entry gathered again must come out the same,
    // so the contents are equal as a whole.
    EXPECT_EQ(readJson(file.string() + ".sealevidence"), before);
    // Being equal is not all that counts: the kept evidence must still prove the file without any
    // source.
    const testsupport::RunResult offline = sealcheck({"--offline", file.string()});
    EXPECT_EQ(offline.exitStatus, 0) << offline.out;

    // Without any source, nothing is written over it.
    const testsupport::RunResult nothing = sealcheck({"--save-evidence", file.string()});
    EXPECT_EQ(nothing.exitStatus, 2) << nothing.out;
    EXPECT_NE(nothing.out.find("no Ethereum node was given"), std::string::npos) << nothing.out;
    EXPECT_EQ(readJson(file.string() + ".sealevidence"), before);
}
