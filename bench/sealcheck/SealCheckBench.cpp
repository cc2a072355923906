// Sealcheck benchmark. Figures: (a) `quorvantis-sealcheck DIR` on a sealed
// tree vs. the console's rescan of it (target <= 1.2x); (b) the same with
// --hash vs. a Python walk that hashes every file (target <= 1.2x); (c)
// offline evaluation of the seals' proofs on one core (target >= 100,000
// seals per second). The programs run as child processes, each timed alone.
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
#include "sealcheck/SealReading.h"
#include "sealformat/SealDeriver.h"

namespace fs = std::filesystem;
using namespace sealformat;

namespace {

struct Options {
    int files = 100000;
    int folders = 1000;
    int repeats = 3;
    std::string workDir;
};

// Files of 1 to 8 KiB of random bytes; returns their paths and hashes.
std::vector<std::pair<fs::path, Digest>> makeTree(const fs::path& root, int files, int folders) {
    std::mt19937_64 random(42);
    std::vector<char> buffer(8192);
    std::vector<std::pair<fs::path, Digest>> made;
    made.reserve(static_cast<size_t>(files));
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("folder" + std::to_string(i % folders));
        if (i < folders) fs::create_directories(folder);
        const size_t size = 1024 + random() % (8192 - 1024 + 1);
        for (size_t j = 0; j < size; j += 8) {
            const uint64_t word = random();
            std::memcpy(buffer.data() + j, &word, std::min<size_t>(8, size - j));
        }
        const fs::path file = folder / ("file" + std::to_string(i) + ".dat");
        std::ofstream(file, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(size));
        made.emplace_back(file, sha256(reinterpret_cast<const uint8_t*>(buffer.data()), size));
    }
    return made;
}

// The seals the local service would hand out for one bulk of all files,
// anchored in a round with a few other roots, in the ledger and in Ethereum.
std::vector<std::string> sealsFor(const std::vector<std::pair<fs::path, Digest>>& files) {
    std::vector<Digest> members;
    for (const auto& file : files) members.push_back(file.second);
    const Digest root = MerkleTree(members).root();
    std::vector<PathStep> roundPath;
    for (const char* other : {"round-a", "round-b", "round-c"})
        roundPath.push_back({StepKind::AppendThenSha256, sha256(reinterpret_cast<const uint8_t*>(other), 7)});
    const nlohmann::json anchorSeal = makeIndividualSeal(
        {{root, roundPath, Anchor{"Local", "devledger", std::string(64, 'a'), 1781510400000}},
         {root, roundPath, Anchor{"Ethereum", "4", "0x" + std::string(64, 'b'), 1781510401000}}});
    const SealDeriver deriver(parseBulkSeal(makeBulkSeal("b1", members, anchorSeal)));
    std::vector<std::string> seals(files.size());
    for (size_t i = 0; i < files.size(); ++i) deriver.appendDerivedText(i, seals[i]);
    return seals;
}

// The fastest of `repeats` runs: wall time, and the CPU time of that run.
std::pair<double, double> best(const std::vector<std::string>& argv, int repeats) {
    std::pair<double, double> fastest{1e300, 0};
    for (int i = 0; i < repeats; ++i) {
        const benchprocess::Measured m = benchprocess::run(argv);
        if (m.exitStatus != 0)
            throw std::runtime_error("Unexpected exit status " + std::to_string(m.exitStatus) + " of " +
                                     argv[0]);
        if (m.seconds < fastest.first) fastest = {m.seconds, m.cpuSeconds};
    }
    return fastest;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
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
    if (auto status = benchcommon::readBenchOptions(table, argc, argv, "[OPTION...]")) return *status;
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    fs::path work = options.workDir;
    if (work.empty()) {
        std::string pattern = (fs::temp_directory_path() / "qv-bench-sealcheck.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 1;
        work = pattern;
    }
    const fs::path tree = work / "tree";
    int status = 0;
    try {
        std::cout << "creating " << options.files << " files in " << options.folders << " folders under "
                  << tree << " ..." << std::endl;
        const auto files = makeTree(tree, options.files, options.folders);
        const std::vector<std::string> seals = sealsFor(files);

        // (c) in this process, on one core: parse and evaluate every seal.
        // Per core: the thread's own CPU time, which other load on the machine does not inflate.
        double evaluateSeconds = 1e300;
        double evaluateWall = 1e300;
        for (int r = 0; r < options.repeats; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuSeconds();
            size_t proofs = 0;
            for (const std::string& seal : seals)
                proofs += sealcheck::parseSealText(seal, "bench").proofs.size();
            evaluateSeconds = std::min(evaluateSeconds, threadCpuSeconds() - cpuStart);
            evaluateWall =
                std::min(evaluateWall,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (proofs != 2 * seals.size()) throw std::runtime_error("The seals did not parse as expected.");
        }
        const double count = static_cast<double>(seals.size());
        std::printf(
            "(c) offline evaluation of %zu seals (%zu bytes, 2 proofs each): %.0f seals per CPU second "
            "(%.0f per wall second) (target >= 100000)\n",
            seals.size(), seals.front().size(), count / evaluateSeconds, count / evaluateWall);

        const std::vector<std::string> python = {"python3", QV_HASH_TREE_SCRIPT, tree.string()};
        benchprocess::run(python);  // page cache
        const auto [pythonSeconds, pythonCpu] = best(python, options.repeats);

        for (size_t i = 0; i < files.size(); ++i)
            std::ofstream(files[i].first.string() + ".seal", std::ios::binary) << seals[i];

        // The console's rescan of a sealed tree asks the service nothing.
        const std::vector<std::string> rescan = {(bin / "quorvantis-cli").string(), "--sealDirectory",
                                                 tree.string(), "--server", "http://127.0.0.1:9/platform"};
        benchprocess::run(rescan);
        const auto [rescanSeconds, rescanCpu] = best(rescan, options.repeats);
        const std::vector<std::string> report = {(bin / "quorvantis-sealcheck").string(), tree.string()};
        const auto [reportSeconds, reportCpu] = best(report, options.repeats);
        std::printf(
            "(a) quorvantis-sealcheck DIR: %.3f s (%.3f s CPU), console rescan: %.3f s (%.3f s CPU), "
            "ratio %.2f (target <= 1.2)\n",
            reportSeconds, reportCpu, rescanSeconds, rescanCpu, reportSeconds / rescanSeconds);

        const std::vector<std::string> hashed = {(bin / "quorvantis-sealcheck").string(), "--hash",
                                                 tree.string()};
        const auto [hashedSeconds, hashedCpu] = best(hashed, options.repeats);
        std::printf(
            "(b) quorvantis-sealcheck --hash DIR: %.3f s (%.3f s CPU), Python hash walk: %.3f s "
            "(%.3f s CPU), ratio %.2f (target <= 1.2)\n",
            hashedSeconds, hashedCpu, pythonSeconds, pythonCpu, hashedSeconds / pythonSeconds);
    } catch (const std::exception& error) {
        std::cerr << "benchmark failed: " << error.what() << "\n";
        status = 1;
    }
    if (options.workDir.empty()) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
    return status;
}
