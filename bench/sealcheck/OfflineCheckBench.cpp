/*
 * Measures what the offline check of sealed files costs, from parsed text in memory up to the
 * finished program, and prints each rate next to the floor under it. measureOffline first writes
 * the evidence beside the files, since the file-by-file check, the program and the system-call
 * floor read it from disk. Work done in this process is timed as CPU seconds of the calling thread
 * and the fastest run counts, while the program runs as a child process. The helpers for hashing
 * and system calls repeat only the bare operations, so that the gap to the measured rates shows
 * the program's own share.
 */
#include "OfflineCheckBench.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "BenchTiming.h"
#include "core/FileDescriptor.h"
#include "core/Util.h"
#include "ethereum/Keccak.h"
#include "sealcheck/EvidenceCheck.h"
#include "sealcheck/EvidenceReplay.h"
#include "sealcheck/FileCheck.h"
#include "sealcheck/SealReading.h"

namespace fs = std::filesystem;
using benchtiming::threadCpuSeconds;

namespace {

using Files = std::vector<std::pair<fs::path, sealformat::Digest>>;

// The fastest of `repeats` runs of `work` in CPU seconds of this thread.
template <typename Work>
double fastest(int repeats, const Work& work) {
    // Larger than any real run, so the first run replaces it; with repeats below 1 it would be
    // returned as it is.
    double seconds = 1e300;
    for (int r = 0; r < repeats; ++r) {
        // Only the calling thread's time is counted, so work must not hand its load to other
        // threads.
        const double start = threadCpuSeconds();
        work();
        seconds = std::min(seconds, threadCpuSeconds() - start);
    }
    return seconds;
}

// What the program cannot do without for each file: F opened, queried, read
// and closed, F.seal opened, read and closed, F.sealevidence as F, each by
// name in its folder, which is opened once as a walk does.
double systemCallSeconds(const Files& files, int repeats) {
    // Grouped by parent folder, so that each folder is opened once and its files are then reached
    // by bare name, relative to that descriptor.
    std::map<std::string, std::vector<std::string>> folders;
    for (const auto& file : files)
        folders[file.first.parent_path().string()].push_back(file.first.filename().string());
    // One read takes at most 65536 bytes, so a longer file would be read in part without an error.
    std::vector<char> buffer(1 << 16);
    // An empty file counts as unreadable here, because a read that returns 0 throws just as a
    // failed one does.
    auto readWhole = [&](int directory, const std::string& name, bool query) {
        const FileDescriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat info {};
        if (!fd.valid() || (query && ::fstat(fd.get(), &info) != 0) ||
            ::read(fd.get(), buffer.data(), buffer.size()) <= 0)
            throw std::runtime_error("Cannot read " + name + " for the floor of system calls.");
    };
    // The result covers all files together, with the opening of the folders included; the caller
    // divides it by the number of files.
    return fastest(repeats, [&] {
        for (const auto& [folder, names] : folders) {
            const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (const std::string& name : names) {
                // F and its evidence are opened with a status query and the seal without one,
                // which gives the 3 opens and 2 queries per file that the report names.
                readWhole(directory.get(), name, true);
                readWhole(directory.get(), name + ".seal", false);
                readWhole(directory.get(), name + sealcheck::kEvidenceSuffix, true);
            }
        }
    });
}

// Drops the first two characters, the 0x, without looking at them; a string shorter than that
// makes substr throw.
ethereum::Bytes bytesOf(const std::string& hex) { return Util::fromHex(hex.substr(2)); }

// The hashing of one check with its replay, on the inputs of one file, in
// seconds per file: SHA-256 of the file and of each path step's 64 bytes
// (what the program does per file); SHA-256 of each ledger record's text,
// and Keccak-256 of the transaction, the header and the trie nodes (what it
// does once for the files of a block).
struct Hashing {
    // Each figure is the cost of one whole check: ledger covers all records together and keccak
    // all of its inputs, not one item.
    double perFile = 0;
    double ledger = 0;
    double keccak = 0;
};

// Needs at least one file, a seal with at least one proof and a filled ethereum.ethereum; the
// contents are picked with i % count, which has no result for a count of 0.
Hashing hashingSeconds(const Files& files, const sealcheck::ReadSeal& seal,
                       const sealcheck::ProofEvidence& ledger, const sealcheck::ProofEvidence& ethereum,
                       int repeats) {
    // Caps the memory used: with 1000 files loaded, the 20000 rounds below hash each of them 20
    // times.
    const size_t count = std::min<size_t>(files.size(), 1000);
    std::vector<std::vector<uint8_t>> contents;
    for (size_t i = 0; i < count; ++i) contents.push_back(Util::readFileAsBinary(files[i].first));
    std::vector<std::string> records;
    for (const sealformat::LedgerRecord& record : ledger.records)
        records.push_back(nlohmann::json{
            {"id", record.id}, {"previous", record.previous}, {"time", record.time}, {"value", record.value}}
                              .dump());
    // Decoded from hex before the clock starts, so that the Keccak figure holds hashing alone.
    std::vector<ethereum::Bytes> keccakInputs = {bytesOf(ethereum.ethereum->rawTransaction),
                                                 bytesOf(ethereum.ethereum->header)};
    for (const std::string& node : ethereum.ethereum->trieProof) keccakInputs.push_back(bytesOf(node));
    const size_t rounds = 20000;
    uint8_t sink = 0;
    const double perFile = fastest(repeats, [&] {
        for (size_t i = 0; i < rounds; ++i) {
            const std::vector<uint8_t>& content = contents[i % count];
            sealformat::Digest value = sealformat::sha256(content.data(), content.size());
            // The kind of the step is ignored: the cost of hashing two digests is what counts
            // here, not whether the resulting value is the true root.
            for (const sealformat::PathStep& step : seal.proofs[0].path)
                value = sealformat::sha256Concat(value, step.sibling);
            sink ^= value[0];
        }
    });
    // Each round hashes the whole list of records, as one replay of the ledger's tail does.
    const double chain = fastest(repeats, [&] {
        for (size_t i = 0; i < rounds; ++i)
            for (const std::string& text : records)
                sink ^= sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size())[0];
    });
    const double keccak = fastest(repeats, [&] {
        for (size_t i = 0; i < rounds; ++i)
            for (const ethereum::Bytes& input : keccakInputs) sink ^= ethereum::keccak256(input)[0];
    });
    if (sink == 1) std::printf(" ");  // keeps the work from being optimised away
    const double each = static_cast<double>(rounds);
    // Turns the time of all rounds into that of one: 0.1 s over 20000 rounds is 5 us.
    return {perFile / each, chain / each, keccak / each};
}

}  // namespace

// files[i] and seals[i] belong together, and neither list may be empty, as the first seal and the
// first evidence text serve as samples. Each F.seal must already be on disk when this is called.
void measureOffline(const Files& files, const std::vector<std::string>& seals,
                    const sealcheck::ProofEvidence& ledger, const sealcheck::ProofEvidence& ethereum,
                    const fs::path& bin, const fs::path& tree, int repeats) {
    const double count = static_cast<double>(files.size());
    std::vector<std::string> evidenceTexts;
    evidenceTexts.reserve(files.size());
    for (const auto& [file, hash] : files) {
        // The two proofs are the same for every file and only the hash differs, because all files
        // were sealed in one bulk.
        evidenceTexts.push_back(sealcheck::evidenceText({sealformat::toHex(hash), {ledger, ethereum}}));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything reads it.
        std::ofstream(file.string() + sealcheck::kEvidenceSuffix, std::ios::binary) << evidenceTexts.back();
    }
    // The two texts differ only by the Ethereum proof; the 64 digits standing in for a file's hash
    // are in both and cancel out.
    const size_t ethereumBytes = sealcheck::evidenceText({std::string(64, '0'), {ethereum}}).size() -
                                 sealcheck::evidenceText({std::string(64, '0'), {}}).size();

    // In memory: parse each seal and its evidence and replay both proofs
    // through the evidence every time (no file shares a replay).
    const double replaySeconds = fastest(repeats, [&] {
        // Relies on the order of the proofs being the same in seal and evidence: the ledger first,
        // Ethereum second.
        for (size_t i = 0; i < seals.size(); ++i) {
            const sealcheck::ReadSeal seal = sealcheck::parseSealText(seals[i], "bench");
            const sealcheck::Evidence evidence = sealcheck::parseEvidence(evidenceTexts[i], "bench");
            sealcheck::replayLedger(seal.proofs[0], evidence.proofs[0].records);
            sealcheck::replayEthereum(seal.proofs[1], *evidence.proofs[1].ethereum);
        }
    });
    std::printf(
        "(d) in memory: parse seal and evidence, replay both proofs through the evidence: %.0f seals per "
        "CPU second\n",
        count / replaySeconds);

    // File by file as `quorvantis-sealcheck --offline FILE...` checks them, on this thread.
    const double offlineSeconds = fastest(repeats, [&] {
        // Made anew for each run, so that a repeat cannot profit from replays that an earlier run
        // has done.
        sealcheck::EvidenceCheck evidence(nullptr, nullptr);
        sealcheck::FileCheck check(evidence, nullptr);
        for (const auto& file : files)
            if (check.check(file.first.string()).verdict != sealcheck::Verdict::Verified)
                throw std::runtime_error("A file did not verify offline: " + file.first.string());
    });
    // The same with a source that answers at once, to show what the evidence adds.
    struct Accepting : sealcheck::AnchorLookup {
        // Accepts every proof unseen, so the difference between the two rates is the cost of
        // checking the evidence.
        void check(const sealformat::ParsedProof&, sealcheck::ProofResult& result) override {
            result.verdict = sealcheck::Verdict::Verified;
        }
    } accepting;
    const double baseSeconds = fastest(repeats, [&] {
        sealcheck::FileCheck check(accepting, nullptr);
        for (const auto& file : files) check.check(file.first.string());
    });
    std::printf(
        "(d) file by file, one thread: %.0f files per CPU second with evidence, %.0f with a source that "
        "answers at once\n",
        count / offlineSeconds, count / baseSeconds);

    const std::vector<std::string> offline = {(bin / "quorvantis-sealcheck").string(), "--offline",
                                              tree.string()};
    // Both numbers come from the run with the shortest wall time, so the CPU time is not
    // necessarily the lowest of all runs.
    const auto [programSeconds, programCpu] = benchtiming::best(offline, repeats);
    std::printf(
        "(d) quorvantis-sealcheck --offline DIR with evidence, %zu files: %.3f s (%.3f s CPU), %.0f files "
        "per CPU second (target >= 50000); evidence per file %zu bytes, of which the Ethereum proof (block "
        "of 100 transactions) %zu bytes (target <= 4096)\n",
        files.size(), programSeconds, programCpu, count / programCpu, evidenceTexts.front().size(),
        ethereumBytes);

    // The first file's seal supplies the path whose steps are hashed for the floor.
    const sealcheck::ReadSeal seal = sealcheck::parseSealText(seals.front(), "bench");
    const Hashing hashing = hashingSeconds(files, seal, ledger, ethereum, repeats);
    // Seconds per file, so that its inverse is a rate: 20 us per file would allow at most 50000
    // files per CPU second.
    const double calls = systemCallSeconds(files, repeats) / count;
    std::printf(
        "(d) floors on this machine, per file: SHA-256 of the file and its %zu path steps %.1f us; the "
        "replay's SHA-256 of %zu ledger records %.1f us and Keccak-256 of the transaction, the header and "
        "%zu trie nodes %.1f us (the program replays once for the files of a block); the system calls for "
        "F, F.seal and F.sealevidence (3 opens, 2 status queries, 3 reads, 3 closes) %.1f us, at most %.0f "
        "files per CPU second\n",
        seal.proofs[0].path.size(), hashing.perFile * 1e6, ledger.records.size(), hashing.ledger * 1e6,
        ethereum.ethereum->trieProof.size(), hashing.keccak * 1e6, calls * 1e6, 1 / calls);
}
