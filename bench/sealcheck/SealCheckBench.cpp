// Sealcheck benchmark. Figures: (a) `quorvantis-sealcheck DIR` on a sealed
// tree vs. the console's rescan of it (target <= 1.2x); (b) the same with
// --hash vs. a Python walk that hashes every file (target <= 1.2x); (c)
// offline evaluation of the seals' proofs on one core (target >= 100,000
// seals per second); (d) the offline check with evidence (F, F.seal and
// F.sealevidence, hashed through to the block hash and the ledger's tail):
// `quorvantis-sealcheck --offline DIR` per CPU second (target >= 50,000 files),
// with the evidence's size for a block of 100 transactions (target <= 4 KiB
// per file); --offline-only measures only that. The programs run as child
// processes, each timed alone.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "../common/BenchOptions.h"
#include "BenchProcess.h"
#include "BenchTiming.h"
#include "OfflineCheckBench.h"
#include "core/Util.h"
#include "ethereum/BlockHeader.h"
#include "ethereum/Transaction.h"
#include "ethereum/TrieProof.h"
#include "sealcheck/Evidence.h"
#include "sealcheck/SealReading.h"
#include "sealformat/SealDeriver.h"

namespace fs = std::filesystem;
using namespace sealformat;
using benchtiming::best;
using benchtiming::threadCpuSeconds;

namespace {

// The counts must be at least 1: makeTree takes a remainder by folders, and the reports use the
// first seal and divide by the best time of the repeats.
struct Options {
    int files = 100000;
    int folders = 1000;
    int repeats = 3;
    // Empty means that a temporary folder is made and removed again at the end; a folder named by
    // the user is left in place with all that was written there.
    std::string workDir;
    bool offlineOnly = false;
};

// Files of 1 to 8 KiB of random bytes; returns their paths and hashes.
std::vector<std::pair<fs::path, Digest>> makeTree(const fs::path& root, int files, int folders) {
    // The fixed seed gives the same sizes and contents on every run, so that figures from
    // different runs can be compared.
    std::mt19937_64 random(42);
    std::vector<char> buffer(8192);
    std::vector<std::pair<fs::path, Digest>> made;
    made.reserve(static_cast<size_t>(files));
    for (int i = 0; i < files; ++i) {
        // Spreads the files in turn: with 1000 folders, file 2345 becomes folder345/file2345.dat.
        const fs::path folder = root / ("folder" + std::to_string(i % folders));
        // The first files each meet a new folder, so every folder exists before a second file goes
        // there; with fewer files than folders, only as many folders as files are made.
        if (i < folders) fs::create_directories(folder);
        // The remainder runs from 0 to 7168, so sizes go from 1024 to 8192 with both ends
        // included, and the buffer is never exceeded.
        const size_t size = 1024 + random() % (8192 - 1024 + 1);
        // Fills eight bytes at a time and cuts the last word to fit: for a size of 1027, the step
        // at 1024 copies 3 bytes.
        for (size_t j = 0; j < size; j += 8) {
            const uint64_t word = random();
            std::memcpy(buffer.data() + j, &word, std::min<size_t>(8, size - j));
        }
        const fs::path file = folder / ("file" + std::to_string(i) + ".dat");
        std::ofstream(file, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(size));
        // Hashed from the buffer, which spares reading the file back. The position in this list is
        // the file's index in the bulk, and thus also that of its seal.
        made.emplace_back(file, sha256(reinterpret_cast<const uint8_t*>(buffer.data()), size));
    }
    return made;
}

// Gives two digits per byte after the 0x, leading zeros included, and just 0x for no bytes. It
// takes one draw per byte, so adding or reordering calls changes all values that follow.
std::string randomHex(std::mt19937_64& random, size_t bytes) {
    std::vector<uint8_t> data(bytes);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    return "0x" + Util::toHex(data);
}

// A block of 100 fee-market transactions as a node describes them, the one at
// `index` carrying `payload`; returns its Ethereum evidence and transaction id.
std::pair<sealcheck::EthereumEvidence, std::string> blockOf100(const std::string& payload, size_t index) {
    // Its own fixed seed keeps the block the same on every run and with any number of files, and
    // so the size of the Ethereum proof.
    std::mt19937_64 random(7);
    std::vector<ethereum::TrieEntry> entries;
    for (size_t i = 0; i < 100; ++i) {
        // The nonces are decimal digits that are read as hex, from 0x10 for the first transaction
        // to 0x109 for the last; all differ and none has a leading zero. Transactions other than
        // the one at index carry 0 to 99 random bytes as input.
        const nlohmann::json tx = {{"type", "0x2"},
                                   {"chainId", "0x4"},
                                   {"nonce", "0x" + std::to_string(10 + i)},
                                   {"maxPriorityFeePerGas", "0x3b9aca00"},
                                   {"maxFeePerGas", "0x12a05f2000"},
                                   {"gas", "0x5208"},
                                   {"to", randomHex(random, 20)},
                                   {"value", "0x16345785d8a0000"},
                                   {"input", i == index ? payload : randomHex(random, random() % 100)},
                                   {"accessList", nlohmann::json::array()},
                                   {"yParity", "0x1"},
                                   {"r", randomHex(random, 32)},
                                   {"s", randomHex(random, 32)}};
        // Entries stay in the order of the transactions, so that entries[index] below is the one
        // with the payload.
        entries.push_back({ethereum::transactionKey(i), ethereum::encodeTransaction(tx)});
    }
    // Must come after all entries are in place: this root goes into the header and ties the trie
    // proof to the block.
    const ethereum::Hash root = ethereum::trieRoot(entries);
    // Apart from the transactions root, the hashes are random values of the right length, because
    // the evidence proves nothing about them.
    nlohmann::json block = {{"parentHash", randomHex(random, 32)},
                            {"sha3Uncles", randomHex(random, 32)},
                            {"miner", randomHex(random, 20)},
                            {"stateRoot", randomHex(random, 32)},
                            {"transactionsRoot", "0x" + Util::toHex(root.data(), root.size())},
                            {"receiptsRoot", randomHex(random, 32)},
                            {"logsBloom", randomHex(random, 256)},
                            {"difficulty", "0x0"},
                            {"number", "0x1406f40"},
                            {"gasLimit", "0x1c9c380"},
                            {"gasUsed", "0x1c9c000"},
                            {"timestamp", "0x6a5b3c80"},
                            {"extraData", randomHex(random, 32)},
                            {"mixHash", randomHex(random, 32)},
                            {"nonce", "0x0000000000000000"},
                            {"baseFeePerGas", "0x3b9aca00"},
                            {"withdrawalsRoot", randomHex(random, 32)},
                            {"blobGasUsed", "0x20000"},
                            {"excessBlobGas", "0x0"},
                            {"parentBeaconBlockRoot", randomHex(random, 32)},
                            {"requestsHash", randomHex(random, 32)}};
    // The evidence leads from the raw transaction through the trie nodes to the transactions root
    // in the header; all three parts must come from the same entries and block.
    sealcheck::EthereumEvidence evidence;
    evidence.rawTransaction = "0x" + Util::toHex(entries[index].value);
    evidence.transactionIndex = index;
    for (const ethereum::Bytes& node : ethereum::trieProof(entries, entries[index].key))
        evidence.trieProof.push_back("0x" + Util::toHex(node));
    evidence.header = "0x" + Util::toHex(ethereum::encodeHeader(block));
    // A transaction's id is the Keccak-256 of its encoded bytes, the same bytes that are the
    // trie's value, so the id can be recomputed from the evidence.
    const ethereum::Hash id = ethereum::keccak256(entries[index].value);
    return {evidence, "0x" + Util::toHex(id.data(), id.size())};
}

// seals[i] is the seal of files[i], while the two proofs are shared by all files, as one anchoring
// covers the whole bulk.
struct Sealed {
    std::vector<std::string> seals;
    sealcheck::ProofEvidence ledger;
    sealcheck::ProofEvidence ethereum;
};

// The seals the local service would hand out for one bulk of all files,
// anchored in a round with a few other roots, in the ledger (record 1 of 5)
// and in Ethereum (transaction 57 of a block of 100), with their evidence.
Sealed sealsFor(const std::vector<std::pair<fs::path, Digest>>& files) {
    // Keeps the order of the files, so that member i of the tree is the hash of files[i] and the
    // seal derived for i fits that file.
    std::vector<Digest> members;
    for (const auto& file : files) members.push_back(file.second);
    const Digest root = MerkleTree(members).root();
    std::vector<PathStep> roundPath;
    // Each label is 7 characters long; their hashes stand for the other roots of the round and
    // give a path of three steps.
    for (const char* other : {"round-a", "round-b", "round-c"})
        roundPath.push_back({StepKind::AppendThenSha256, sha256(reinterpret_cast<const uint8_t*>(other), 7)});
    // The anchored value is the bulk's root taken through the round path. The seal keeps the root
    // and the path, so a check can arrive at the same value.
    const Digest anchored = applyPath(root, roundPath);
    // 35 bytes make 70 hex digits, the length of the filler value that the other ledger records
    // get.
    const std::array<uint8_t, 35> payload = anchorPayload(anchored);
    Sealed sealed;
    std::string previous = ledgerGenesis();
    // Builds the chain: each record names the hash of the one before, the first the genesis value.
    // Only record 1 holds the payload; the four after it form the tail up to the ledger's end. Its
    // time, 1781510400001, is the one the Local anchor below states.
    for (uint64_t id = 1; id <= 5; ++id) {
        LedgerRecord record{id, previous,
                            id == 1 ? Util::toHex(payload.data(), payload.size()) : std::string(70, 'e'),
                            1781510400000 + id, ""};
        // Computed once the other fields are set, since it covers them; changing a field
        // afterwards would break the link to the next record.
        record.hash = ledgerRecordHash(record.id, record.previous, record.value, record.time);
        previous = record.hash;
        sealed.ledger.records.push_back(record);
    }
    // The index counts from 0, and the payload is the same one that the ledger's first record
    // holds.
    const auto [evidence, id] = blockOf100("0x" + Util::toHex(payload.data(), payload.size()), 57);
    // The right side is built in full, with a copy of the records, before it is assigned, so
    // reading sealed.ledger here is well defined. It also sets the transaction that the Local
    // anchor uses further down.
    sealed.ledger = {
        1, "Local", "devledger", sealed.ledger.records[0].hash, std::nullopt, sealed.ledger.records};
    sealed.ethereum = {2, "Ethereum", "4", id, evidence, {}};
    // Both proofs share the root and the round path and differ in their anchor. Their order, Local
    // and then Ethereum, is what measureOffline counts on when it takes proofs by position.
    const nlohmann::json anchorSeal = makeIndividualSeal(
        {{root, roundPath, Anchor{"Local", "devledger", sealed.ledger.transaction, 1781510400001}},
         {root, roundPath, Anchor{"Ethereum", "4", id, 1781510401000}}});
    // The bulk seal is made and parsed once, and each file's own seal is then derived from it by
    // index.
    const SealDeriver deriver(parseBulkSeal(makeBulkSeal("b1", members, anchorSeal)));
    sealed.seals.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) deriver.appendDerivedText(i, sealed.seals[i]);
    return sealed;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    OptionTable table;
    table.value("--files", "N", "sealed files (default 100000)",
                [&](const std::string& v) { options.files = benchcommon::countValue(v, 1); });
    table.value("--folders", "N", "folders they are spread over (default 1000)",
                [&](const std::string& v) { options.folders = benchcommon::countValue(v, 1); });
    table.value("--repeats", "N", "runs of each measurement, the best counts (default 3)",
                [&](const std::string& v) { options.repeats = benchcommon::countValue(v, 1); });
    table.value("--work-dir", "DIR", "where the tree is made (default a new temporary folder)",
                [&](const std::string& v) { options.workDir = v; });
    table.flag("--offline-only", "only the offline check with evidence (d)",
               [&] { options.offlineOnly = true; });
    // Read before anything is created, so that leaving here needs no cleaning up.
    if (auto status = benchcommon::readBenchOptions(table, argc, argv, "[OPTION...]")) return *status;
    // The programs to measure are looked for beside this benchmark's own binary, whatever the
    // current folder is.
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    fs::path work = options.workDir;
    if (work.empty()) {
        // mkdtemp replaces the X's in this string, which therefore has to be writable and
        // afterwards holds the real path.
        std::string pattern = (fs::temp_directory_path() / "qv-bench-sealcheck.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 1;
        work = pattern;
    }
    const fs::path tree = work / "tree";
    int status = 0;
    // Failures are caught here so that the temporary folder is still removed below.
    try {
        std::cout << "creating " << options.files << " files in " << options.folders << " folders under "
                  << tree << " ..." << std::endl;
        const auto files = makeTree(tree, options.files, options.folders);
        const Sealed sealed = sealsFor(files);
        const std::vector<std::string>& seals = sealed.seals;

        std::pair<double, double> python{0, 0};  // seconds and CPU seconds of the Python hash walk
        if (!options.offlineOnly) {
            // (c) in this process, on one core: parse and evaluate every seal.
            // Per core: the thread's own CPU time, which other load on the machine does not inflate.
            double evaluateSeconds = 1e300;
            // Kept apart from the CPU time, so the two minima may come from different runs.
            double evaluateWall = 1e300;
            for (int r = 0; r < options.repeats; ++r) {
                const auto start = std::chrono::steady_clock::now();
                const double cpuStart = threadCpuSeconds();
                size_t proofs = 0;
                // Adding up the proofs makes use of each parsed result and allows the check below:
                // 100000 seals must give 200000 proofs.
                for (const std::string& seal : seals)
                    proofs += sealcheck::parseSealText(seal, "bench").proofs.size();
                evaluateSeconds = std::min(evaluateSeconds, threadCpuSeconds() - cpuStart);
                evaluateWall =
                    std::min(evaluateWall,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                if (proofs != 2 * seals.size())
                    throw std::runtime_error("The seals did not parse as expected.");
            }
            const double count = static_cast<double>(seals.size());
            std::printf(
                "(c) offline evaluation of %zu seals (%zu bytes, 2 proofs each): %.0f seals per CPU second "
                "(%.0f per wall second) (target >= 100000)\n",
                seals.size(), seals.front().size(), count / evaluateSeconds, count / evaluateWall);

            // Timed before the seals are written, so that the walk finds only the data files and
            // does not hash seals as well.
            const std::vector<std::string> walk = {"python3", QV_HASH_TREE_SCRIPT, tree.string()};
            benchprocess::run(walk);  // page cache
            python = best(walk, options.repeats);
        }
        // Parts (a), (b) and (d) need the seals on disk, so they come after this loop, also with
        // --offline-only.
        for (size_t i = 0; i < files.size(); ++i)
            std::ofstream(files[i].first.string() + ".seal", std::ios::binary) << seals[i];
        if (!options.offlineOnly) {
            // The console's rescan of a sealed tree asks the service nothing.
            const std::vector<std::string> rescan = {(bin / "quorvantis-cli").string(), "--sealDirectory",
                                                     tree.string(), "--server",
                                                     "http://127.0.0.1:9/platform"};
            // One run whose time is dropped, so that the timed ones start from a tree already gone
            // through.
            benchprocess::run(rescan);
            const auto [rescanSeconds, rescanCpu] = best(rescan, options.repeats);
            const std::vector<std::string> report = {(bin / "quorvantis-sealcheck").string(), tree.string()};
            const auto [reportSeconds, reportCpu] = best(report, options.repeats);
            // The ratio compares wall times: 0.60 s against 0.50 s gives 1.20, just within the
            // target.
            std::printf(
                "(a) quorvantis-sealcheck DIR: %.3f s (%.3f s CPU), console rescan: %.3f s (%.3f s CPU), "
                "ratio %.2f (target <= 1.2)\n",
                reportSeconds, reportCpu, rescanSeconds, rescanCpu, reportSeconds / rescanSeconds);

            const std::vector<std::string> hashed = {(bin / "quorvantis-sealcheck").string(), "--hash",
                                                     tree.string()};
            const auto [hashedSeconds, hashedCpu] = best(hashed, options.repeats);
            // The Python times were set under the same condition as this block, so the divisor is
            // not the initial 0.
            std::printf(
                "(b) quorvantis-sealcheck --hash DIR: %.3f s (%.3f s CPU), Python hash walk: %.3f s "
                "(%.3f s CPU), ratio %.2f (target <= 1.2)\n",
                hashedSeconds, hashedCpu, python.first, python.second, hashedSeconds / python.first);
        }
        // Comes last because it adds evidence files to the tree, which would change what (a) and
        // (b) have to read.
        measureOffline(files, seals, sealed.ledger, sealed.ethereum, bin, tree, options.repeats);
    } catch (const std::exception& error) {
        std::cerr << "benchmark failed: " << error.what() << "\n";
        status = 1;
    }
    // Removes only the folder made here. With the error code a failed removal does not throw, and
    // the status of the benchmark stays as it was.
    if (options.workDir.empty()) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
    return status;
}
