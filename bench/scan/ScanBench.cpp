// Scan benchmark, medians of --repeats runs (5) in one go. Figures and
// targets: (a) first sealing scan of 100,000 small files against the local
// sealing service, up to its state files written, <= 1.0 x a Python walk
// that hashes every file; (b) rescan of the sealed tree <= 3.0 x
// `find -type f`, printed beside the floor of any rescan of this format (a
// walk that only lists the folders and queries each name once, on as many
// threads as the thread budget gives: qv_rescan_floor); (c) peak memory of
// the first scan <= 64 MiB, growing by at most 300 bytes per file from a
// tenth of the files to all of them; (d) first scan of eight 256 MiB files >= 1.6 x the single-core rate
// of `openssl speed -evp sha256`; (e) the service's processor time for one
// first scan (registration and the anchoring round) < 0.5 s; (f) the
// seal-writing pass (the scan after the anchoring, which writes every seal and
// removes the state files) of 10,000 and 100,000 files (and with --million
// 1,000,000) <= 2.0 x the first scan of the same tree, or, where the pass's
// file operations alone take longer than that (qv_seal_pass_floor, timed
// beside it), <= 1.2 x that floor; peak memory <= 64 MiB,
// 1,000,000 files in <= 12 x the time of 100,000. Each scan runs
// in a child process of its own, so that its time and peak memory are its
// alone. With --against, an A/B comparison with another build instead.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/BenchOptions.h"
#include "../common/OpensslSpeed.h"
#include "BenchProcess.h"
#include "client/APICaller.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "support/FakeSealService.h"
#include "support/SilentUI.h"

namespace fs = std::filesystem;

namespace {

// The service anchors this often; the benchmark waits for one round after
// each first scan to take the service's processor time.
constexpr std::chrono::milliseconds kAnchorInterval{1000};

struct Options {
    int files = 100000;
    int folders = 1000;
    int bigFiles = 8;
    int bigMiB = 256;
    int repeats = 5;
    bool fakeService = false;
    bool million = false;       // the seal-writing pass also at 1,000,000 files
    bool sealPassOnly = false;  // only the seal-writing pass
    std::string workDir;
    std::string against;  // the bin directory of another build, for an A/B comparison
};

// Child modes: one scan, or hashing of the given files.
int scanChild(const std::string& directory, const std::string& url, const std::string& key,
              const std::string& credential) {
    try {
        testsupport::SilentUI ui;
        APICaller api(url, key, credential, false, ui);
        FilesystemScanner scanner(api, false, ui, nullptr, true);
        const FileScanInfo info = scanner.scan(directory, false);
        std::printf("%llu files, %llu registered\n", static_cast<unsigned long long>(info.filesScanned),
                    static_cast<unsigned long long>(info.requestedSeals.value_or(0)));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scan failed: %s\n", error.what());
        return 1;
    }
}

void makeTree(const fs::path& root, int files, int folders) {
    // A tree left by an earlier run in the same work directory holds its
    // seals, and the rescans below would retire them to previous seals.
    fs::remove_all(root);
    std::mt19937_64 random(42);
    std::vector<char> buffer(8192);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("folder" + std::to_string(i % folders));
        if (i < folders) fs::create_directories(folder);
        const size_t size = 1024 + random() % (8192 - 1024 + 1);
        for (size_t j = 0; j < size; j += 8) {
            const uint64_t word = random();
            std::memcpy(buffer.data() + j, &word, std::min<size_t>(8, size - j));
        }
        std::ofstream(folder / ("file" + std::to_string(i) + ".dat"), std::ios::binary)
            .write(buffer.data(), static_cast<std::streamsize>(size));
    }
}

void makeBigFiles(const fs::path& root, int count, int mib) {
    fs::create_directories(root);
    std::mt19937_64 random(7);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (int i = 0; i < count; ++i) {
        std::ofstream out(root / ("big" + std::to_string(i) + ".bin"), std::ios::binary);
        for (int m = 0; m < mib; ++m) {
            for (uint64_t& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
    }
}

// Turns every registered file into a sealed one: a complete seal file newer
// than the file, no state file. What retrieval would leave, minus the wait
// for anchoring.
size_t sealEverything(const fs::path& root) {
    size_t sealed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!FilesystemScanner::toBeHandled(entry)) continue;
        std::ofstream(CompanionFiles::sealFileOf(entry.path()))
            << R"({"isComplete":true,"type":"individual"})";
        fs::remove(CompanionFiles::stateFileOf(entry.path()));
        ++sealed;
    }
    return sealed;
}

// Removes every state file below `root`, so that the next scan is a first
// scan again; returns how many there were. One directory at a time: the
// scans' children are forked from this process, and their peak memory
// counts whatever this process holds when they start.
size_t removeStateFiles(const fs::path& root) {
    size_t removed = 0;
    std::vector<fs::path> stateFiles;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && !entry.is_symlink()) {
            removed += removeStateFiles(entry.path());
        } else if (name.size() > 10 && name[0] == '.' && name.ends_with(".sealstate")) {
            stateFiles.push_back(entry.path());
        }
    }
    for (const fs::path& file : stateFiles) fs::remove(file);
    return removed + stateFiles.size();
}

// Removes every seal and state file below `root`: the tree is new again.
void removeCompanions(const fs::path& root) {
    std::vector<fs::path> companions;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".seal") || (name[0] == '.' && name.ends_with(".sealstate")))
            companions.push_back(entry.path());
    }
    for (const fs::path& file : companions) fs::remove(file);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Median wall time of `repeats` runs of `argv`.
double medianSeconds(const std::vector<std::string>& argv, int repeats) {
    std::vector<double> seconds;
    for (int i = 0; i < repeats; ++i) {
        const benchprocess::Measured m = benchprocess::run(argv);
        if (m.exitStatus != 0) throw std::runtime_error("Failed: " + argv[0] + " " + argv[1]);
        seconds.push_back(m.seconds);
    }
    return median(seconds);
}

// Waits until the service has used no more processor time for a while
// (its anchoring round is over) and returns the time it used in all.
double serviceCpuWhenIdle(pid_t service, std::chrono::milliseconds anchorInterval) {
    double last = benchprocess::cpuSecondsSoFar(service);
    std::this_thread::sleep_for(anchorInterval);
    for (int quietPolls = 0; quietPolls < 3;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double now = benchprocess::cpuSecondsSoFar(service);
        quietPolls = now == last ? quietPolls + 1 : 0;
        last = now;
    }
    return last;
}

// First sealing scans of `tree`, each on a tree without state files.
struct FirstScans {
    double medianSeconds = 0;
    double medianServiceSeconds = -1;  // processor time of the service; -1 unmeasured
    long peakRssKiB = 0;               // the largest of all runs
    size_t stateFiles = 0;             // written by the last run
};

FirstScans firstScans(const std::vector<std::string>& scan, const fs::path& tree, int repeats,
                      pid_t service) {
    FirstScans result;
    std::vector<double> seconds;
    std::vector<double> serviceSeconds;
    for (int i = 0; i < repeats; ++i) {
        removeStateFiles(tree);
        const double serviceBefore =
            service > 0 ? serviceCpuWhenIdle(service, std::chrono::milliseconds(0)) : 0;
        const benchprocess::Measured m = benchprocess::run(scan);
        if (m.exitStatus != 0) throw std::runtime_error("A first scan failed.");
        seconds.push_back(m.seconds);
        result.peakRssKiB = std::max(result.peakRssKiB, m.maxRssKiB);
        if (service > 0)
            serviceSeconds.push_back(serviceCpuWhenIdle(service, kAnchorInterval) - serviceBefore);
    }
    result.medianSeconds = median(seconds);
    if (!serviceSeconds.empty()) result.medianServiceSeconds = median(serviceSeconds);
    result.stateFiles = removeStateFiles(tree);
    return result;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The seal-writing pass at one size: rounds of a first scan and, once the
// service has anchored, the scan that writes every seal, on a new tree each
// round; then, on the same tree made new again, a first scan and, after the
// same wait, the floor program (qv_seal_pass_floor) in the pass's place,
// writing seals of the pass's mean size. Medians of all three and of each
// round's own ratios (the machine drifts between rounds by more than the
// difference).
struct SealPasses {
    double firstSeconds = 0;
    double passSeconds = 0;
    double floorSeconds = 0;
    double ratio = 0;       // pass / first scan
    double floorRatio = 0;  // pass / floor
    long passPeakKiB = 0;   // the largest of all rounds
    std::string rounds;     // every round's first scan, pass and floor
};

// The mean size of the seal files below `root`.
size_t meanSealBytes(const fs::path& root) {
    uintmax_t bytes = 0;
    size_t seals = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.path().native().ends_with(".seal")) continue;
        bytes += entry.file_size();
        ++seals;
    }
    return seals == 0 ? 2048 : static_cast<size_t>(bytes / seals);
}

SealPasses sealPasses(const std::vector<std::string>& scan, const std::string& floorProgram,
                      const fs::path& tree, int rounds, pid_t service) {
    std::vector<double> first, pass, floor, ratios, floorRatios;
    SealPasses result;
    auto registerAndAnchor = [&] {
        removeCompanions(tree);
        ::sync();  // what the removal left to write back is not the next scan's
        const benchprocess::Measured registered = benchprocess::run(scan);
        if (registered.exitStatus != 0) throw std::runtime_error("A first scan failed.");
        serviceCpuWhenIdle(service, kAnchorInterval);  // the anchoring round is over
        return registered;
    };
    for (int round = 0; round < rounds; ++round) {
        const benchprocess::Measured registered = registerAndAnchor();
        const benchprocess::Measured sealed = benchprocess::run(scan);
        if (sealed.exitStatus != 0) throw std::runtime_error("A seal-writing pass failed.");
        const size_t sealBytes = meanSealBytes(tree);
        first.push_back(registered.seconds);
        pass.push_back(sealed.seconds);
        ratios.push_back(sealed.seconds / registered.seconds);
        result.passPeakKiB = std::max(result.passPeakKiB, sealed.maxRssKiB);

        registerAndAnchor();
        const benchprocess::Measured floored =
            benchprocess::run({floorProgram, "--seal-bytes", std::to_string(sealBytes), tree.string()});
        if (floored.exitStatus != 0) throw std::runtime_error("The seal-writing floor failed.");
        floor.push_back(floored.seconds);
        floorRatios.push_back(sealed.seconds / floored.seconds);
        serviceCpuWhenIdle(service, kAnchorInterval);  // the next round's first scan has the machine
        char line[96];
        std::snprintf(line, sizeof line, " %.3f/%.3f/%.3f (%.1f MiB)", registered.seconds, sealed.seconds,
                      floored.seconds, sealed.maxRssKiB / 1024.0);
        result.rounds += line;
    }
    result.firstSeconds = median(first);
    result.passSeconds = median(pass);
    result.floorSeconds = median(floor);
    result.ratio = median(ratios);
    result.floorRatio = median(floorRatios);
    return result;
}

// A scan of a directory by the scan program of one build.
using ScanCommand = std::function<std::vector<std::string>(const std::string& program, const fs::path&)>;

// One kind of scan timed for two builds: wall and processor time of every run.
struct Contest {
    std::vector<double> wall[2];
    std::vector<double> cpu[2];
};

// `rounds` rounds of a scan of `directory` by programs[0] (the other build)
// and programs[1] (this one) in turns, the one going first changing every
// round. `prepare` runs before every scan.
Contest alternate(const std::string (&programs)[2], const ScanCommand& scanOf, const fs::path& directory,
                  int rounds, const std::function<void()>& prepare) {
    Contest contest;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const int build = (round + turn) % 2;
            prepare();
            const benchprocess::Measured m = benchprocess::run(scanOf(programs[build], directory));
            if (m.exitStatus != 0) throw std::runtime_error("A scan failed.");
            contest.wall[build].push_back(m.seconds);
            contest.cpu[build].push_back(m.cpuSeconds);
        }
    }
    return contest;
}

void printContest(const std::string& what, const Contest& contest) {
    const double wall[2] = {median(contest.wall[0]), median(contest.wall[1])};
    const double cpu[2] = {median(contest.cpu[0]), median(contest.cpu[1])};
    std::printf("%s: other %.3f s (%.3f s CPU), this %.3f s (%.3f s CPU): wall x%.3f, CPU x%.3f\n",
                what.c_str(), wall[0], cpu[0], wall[1], cpu[1], wall[1] / wall[0], cpu[1] / cpu[0]);
    for (int build = 0; build < 2; ++build) {
        std::printf("    %s (wall/CPU):", build == 0 ? "other" : "this ");
        for (size_t i = 0; i < contest.wall[build].size(); ++i)
            std::printf(" %.3f/%.3f", contest.wall[build][i], contest.cpu[build][i]);
        std::printf("\n");
    }
    std::fflush(stdout);
}

// The A/B comparison of --against: first scans and rescans of the small
// files, and first scans of the big ones, by both builds in turns.
void compareBuilds(const Options& options, const std::string (&programs)[2], const ScanCommand& scanOf,
                   const fs::path& work, pid_t service) {
    const fs::path tree = work / "tree";
    const fs::path big = work / "big";
    std::cout << "creating " << options.files << " files in " << options.folders << " folders under " << tree
              << " ..." << std::endl;
    makeTree(tree, options.files, options.folders);
    benchprocess::run({"python3", QV_HASH_TREE_SCRIPT, tree.string()});  // page cache
    auto firstScanPrepared = [&] {
        removeStateFiles(tree);
        // The anchoring round of the scan before is over.
        if (service > 0) serviceCpuWhenIdle(service, kAnchorInterval);
    };
    printContest("first scan", alternate(programs, scanOf, tree, options.repeats, firstScanPrepared));
    removeStateFiles(tree);
    sealEverything(tree);
    benchprocess::run(scanOf(programs[1], tree));
    printContest("rescan", alternate(programs, scanOf, tree, options.repeats, [] {}));

    makeBigFiles(big, options.bigFiles, options.bigMiB);
    firstScans(scanOf(programs[1], big), big, 1, 0);  // page cache
    printContest(
        "first scan of " + std::to_string(options.bigFiles) + " x " + std::to_string(options.bigMiB) + " MiB",
        alternate(programs, scanOf, big, options.repeats, [&] { removeStateFiles(big); }));
}

// (f) the seal-writing pass: <= 2.0 x the first scan, or <= 1.2 x the floor
// where 2.0 lies below it, <= 64 MiB, and linear: 1,000,000 files in <= 12 x
// the time of 100,000.
void reportSealPasses(const Options& options,
                      const std::function<std::vector<std::string>(const fs::path&)>& scanOf,
                      const std::string& floorProgram, const fs::path& work, pid_t service) {
    std::vector<int> sizes = {10000, 100000};
    if (options.million) sizes.push_back(1000000);
    double passAt100k = 0;
    for (const int size : sizes) {
        const fs::path passTree = work / ("pass-" + std::to_string(size));
        std::cout << "creating " << size << " files for the seal-writing pass ..." << std::endl;
        makeTree(passTree, size, std::max(1, size / 100));
        const int rounds = size >= 1000000 ? 1 : options.repeats;
        const SealPasses passes = sealPasses(scanOf(passTree), floorProgram, passTree, rounds, service);
        const double passPeakMiB = passes.passPeakKiB / 1024.0;
        std::printf(
            "(f) seal-writing pass of %d files: %.3f s, first scan %.3f s, ratio %.2f (target <= "
            "2.0: %s); floor %.3f s, ratio %.2f (target <= 1.2: %s); peak memory %.1f MiB (target "
            "<= 64: %s)\n",
            size, passes.passSeconds, passes.firstSeconds, passes.ratio, verdict(passes.ratio <= 2.0),
            passes.floorSeconds, passes.floorRatio, verdict(passes.floorRatio <= 1.2), passPeakMiB,
            verdict(passPeakMiB <= 64));
        std::printf("    rounds (first scan/pass/floor s, pass peak):%s\n", passes.rounds.c_str());
        if (size == 100000) passAt100k = passes.passSeconds;
        if (size == 1000000 && passAt100k > 0) {
            const double growth = passes.passSeconds / passAt100k;
            std::printf("    1,000,000 against 100,000 files: x%.2f (target <= 12: %s)\n", growth,
                        verdict(growth <= 12));
        }
        std::fflush(stdout);
        fs::remove_all(passTree);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "--scan-child") == 0)
        return scanChild(argv[2], argv[3], argv[4], argv[5]);

    Options options;
    OptionTable table;
    table.value("--files", "N", "small files (default 100000)",
                [&](const std::string& v) { options.files = benchcommon::countValue(v, 1); });
    table.value("--folders", "N", "folders they are spread over (default 1000)",
                [&](const std::string& v) { options.folders = benchcommon::countValue(v, 1); });
    table.value("--big-files", "N", "big files (default 8)",
                [&](const std::string& v) { options.bigFiles = benchcommon::countValue(v); });
    table.value("--big-mib", "N", "MiB of each big file (default 256)",
                [&](const std::string& v) { options.bigMiB = benchcommon::countValue(v, 1); });
    table.value("--repeats", "N", "runs of each scan, medians (default 5)",
                [&](const std::string& v) { options.repeats = benchcommon::countValue(v, 1); });
    table.flag("--million", "also measure the seal-writing pass at 1,000,000 files (a few minutes)",
               [&] { options.million = true; });
    table.flag("--seal-pass-only", "measure only the seal-writing pass (f)",
               [&] { options.sealPassOnly = true; });
    table.flag("--fake-service", "register with the tests' fake service",
               [&] { options.fakeService = true; });
    table.value("--work-dir", "DIR", "where the trees are made (default a new temporary folder)",
                [&](const std::string& v) { options.workDir = v; });
    table.value("--against", "BIN",
                "compare with BIN/qv_bench_scan of another build: the scans of both take turns, --repeats "
                "rounds, and the medians of wall and processor time of both are printed",
                [&](const std::string& v) { options.against = v; });
    if (auto status = benchcommon::readBenchOptions(
            table, argc, argv,
            "[OPTION...]\n"
            "Without --fake-service, quorvantis-sealserver beside this program is started on a free\n"
            "loopback port with a temporary data directory; its processor time is the service side."))
        return *status;

    const fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path work = options.workDir;
    if (work.empty()) {
        std::string pattern = (fs::temp_directory_path() / "qv-bench-scan.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 1;
        work = pattern;
    }
    const fs::path tree = work / "tree";
    const fs::path smallTree = work / "small-tree";
    const fs::path big = work / "big";

    int status = 0;
    benchprocess::Server server;
    std::unique_ptr<testsupport::FakeSealService> fake;
    try {
        APIConfiguration account = APICaller::getConfigurations().front();
        std::string url;
        if (options.fakeService) {
            fake = std::make_unique<testsupport::FakeSealService>();
            url = fake->url();
        } else {
            server = benchprocess::startSealServer((work / "service-data").string(), kAnchorInterval);
            url = "http://127.0.0.1:" + std::to_string(server.port) + "/platform";
        }
        const pid_t service = server.process ? server.process->pid() : 0;
        const std::string sealPassFloor = (self.parent_path() / "qv_seal_pass_floor").string();
        auto scanOf = [&](const fs::path& directory) {
            return std::vector<std::string>{self.string(), "--scan-child", directory.string(),
                                            url,           account.apiKey, account.apiCredential};
        };
        std::cout << "service: " << (options.fakeService ? "in-process fake" : "quorvantis-sealserver")
                  << " at " << url << "\n";
        if (options.sealPassOnly) {
            if (service == 0) throw std::runtime_error("The seal-writing pass needs the real service.");
            reportSealPasses(options, scanOf, sealPassFloor, work, service);
        } else if (!options.against.empty()) {
            const std::string programs[2] = {(fs::path(options.against) / "qv_bench_scan").string(),
                                             self.string()};
            compareBuilds(
                options, programs,
                [&](const std::string& program, const fs::path& directory) {
                    std::vector<std::string> command = scanOf(directory);
                    command[0] = program;
                    return command;
                },
                work, service);
        } else {
            const int smallFiles = std::max(1, options.files / 10);
            std::cout << "creating " << options.files << " files in " << options.folders << " folders under "
                      << tree << ", and " << smallFiles << " more under " << smallTree << " ..." << std::endl;
            makeTree(tree, options.files, options.folders);
            makeTree(smallTree, smallFiles, std::max(1, options.folders / 10));

            const std::vector<std::string> python = {"python3", QV_HASH_TREE_SCRIPT, tree.string()};
            benchprocess::run(python);  // warms the page cache for both contestants
            const double pythonSeconds = medianSeconds(python, options.repeats);

            const FirstScans small = firstScans(scanOf(smallTree), smallTree, 1, 0);
            const FirstScans first = firstScans(scanOf(tree), tree, options.repeats, service);
            const double ratio = first.medianSeconds / pythonSeconds;
            std::printf(
                "(a) first sealing scan: %.2f s, Python hash walk: %.2f s, ratio %.2f (target <= 1.0: %s); "
                "%zu state files written\n",
                first.medianSeconds, pythonSeconds, ratio, verdict(ratio <= 1.0), first.stateFiles);
            const double peakMiB = first.peakRssKiB / 1024.0;
            const double growthPerFile =
                (first.peakRssKiB - small.peakRssKiB) * 1024.0 / std::max(1, options.files - smallFiles);
            std::printf(
                "(c) peak memory of the first scan: %.1f MiB at %d files (target <= 64: %s), %.1f MiB at %d "
                "files: growth %.0f bytes per file (target <= 300: %s)\n",
                peakMiB, options.files, verdict(peakMiB <= 64), small.peakRssKiB / 1024.0, smallFiles,
                growthPerFile, verdict(growthPerFile <= 300));
            if (first.medianServiceSeconds >= 0) {
                std::printf(
                    "(e) service side of a first scan (registration and anchoring round, processor "
                    "time): %.3f s (target < 0.5: %s)\n",
                    first.medianServiceSeconds, verdict(first.medianServiceSeconds < 0.5));
            }

            sealEverything(tree);
            const std::vector<std::string> scan = scanOf(tree);
            const double findSeconds = medianSeconds({"find", tree.string(), "-type", "f"}, options.repeats);
            const double rescanSeconds = medianSeconds(scan, options.repeats);
            std::printf(
                "(b) rescan of the sealed tree: %.3f s, find -type f: %.3f s, ratio %.2f (target <= 3.0: "
                "%s)\n",
                rescanSeconds, findSeconds, rescanSeconds / findSeconds,
                verdict(rescanSeconds / findSeconds <= 3.0));
            const double floorSeconds = medianSeconds(
                {(self.parent_path() / "qv_rescan_floor").string(), tree.string()}, options.repeats);
            std::printf(
                "    floor: listing every folder and querying each name once on the thread budget: %.3f s, "
                "ratio "
                "%.2f "
                "to find\n",
                floorSeconds, floorSeconds / findSeconds);

            if (service > 0) reportSealPasses(options, scanOf, sealPassFloor, work, service);

            std::cout << "creating " << options.bigFiles << " files of " << options.bigMiB << " MiB under "
                      << big << " ..." << std::endl;
            makeBigFiles(big, options.bigFiles, options.bigMiB);
            const double bytes = static_cast<double>(options.bigFiles) * options.bigMiB * 1024 * 1024;
            firstScans(scanOf(big), big, 1, 0);  // page cache
            const FirstScans bigScans = firstScans(scanOf(big), big, options.repeats, 0);
            const double opensslRate = benchcommon::opensslSha256Rate();
            const double scanRate = bytes / bigScans.medianSeconds;
            if (opensslRate > 0) {
                std::printf(
                    "(d) first scan of %d x %d MiB: %.2f GB/s, openssl sha256 on one core: %.2f GB/s, "
                    "ratio %.2f (target >= 1.6: %s)\n",
                    options.bigFiles, options.bigMiB, scanRate / 1e9, opensslRate / 1e9,
                    scanRate / opensslRate, verdict(scanRate / opensslRate >= 1.6));
            } else {
                std::printf("(d) first scan of %d x %d MiB: %.2f GB/s (openssl speed unavailable)\n",
                            options.bigFiles, options.bigMiB, scanRate / 1e9);
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "benchmark failed: " << error.what() << "\n";
        status = 1;
    }
    benchprocess::stopServer(server);
    if (options.workDir.empty()) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
    return status;
}
