// Scan benchmark. Figures: (a) first sealing scan of a large tree against a
// sealing service vs. a Python walk that hashes every file (target <= 1.5x);
// (b) rescan of the sealed tree vs. `find DIR -type f` (target <= 5x);
// (c) hashing throughput of large files (target >= 1 GB/s); (d) peak memory
// of the first scan (target <= 128 MiB). Each scan runs in a child process
// of its own, so that its time and peak memory are its alone.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "client/APICaller.h"
#include "core/CryptUtil.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "support/FakeSealService.h"
#include "support/SilentUI.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    int files = 100000;
    int folders = 1000;
    int bigFiles = 8;
    int bigMiB = 256;
    int repeats = 3;
    bool fakeService = false;
    std::string workDir;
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

int hashChild(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) CryptUtil::hashFile(argv[i]);
    return 0;
}

void makeTree(const fs::path& root, int files, int folders) {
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

size_t countStateFiles(const fs::path& root) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 10 && name[0] == '.' && name.ends_with(".sealstate")) ++count;
    }
    return count;
}

double best(const std::vector<std::string>& argv, int repeats, long* maxRss = nullptr) {
    double fastest = 1e300;
    for (int i = 0; i < repeats; ++i) {
        benchprocess::Measured m = benchprocess::run(argv);
        if (m.exitStatus != 0) throw std::runtime_error("Failed: " + argv[0] + " " + argv[1]);
        fastest = std::min(fastest, m.seconds);
        if (maxRss) *maxRss = std::max(*maxRss, m.maxRssKiB);
    }
    return fastest;
}

void usage() {
    std::cout
        << "Usage: qv_bench_scan [--files N] [--folders N] [--big-files N] [--big-mib N] [--repeats N]\n"
           "                     [--fake-service] [--work-dir DIR]\n"
           "Without --fake-service, quorvantis-sealserver beside this program is started on a free\n"
           "loopback port with a temporary data directory.\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "--scan-child") == 0)
        return scanChild(argv[2], argv[3], argv[4], argv[5]);
    if (argc >= 2 && std::strcmp(argv[1], "--hash-child") == 0) return hashChild(argc, argv);

    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&] { return i + 1 < argc ? std::stoi(argv[++i]) : 0; };
        if (arg == "--files")
            options.files = number();
        else if (arg == "--folders")
            options.folders = number();
        else if (arg == "--big-files")
            options.bigFiles = number();
        else if (arg == "--big-mib")
            options.bigMiB = number();
        else if (arg == "--repeats")
            options.repeats = number();
        else if (arg == "--fake-service")
            options.fakeService = true;
        else if (arg == "--work-dir" && i + 1 < argc)
            options.workDir = argv[++i];
        else {
            usage();
            return arg == "--help" ? 0 : 2;
        }
    }

    const fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path work = options.workDir;
    if (work.empty()) {
        std::string pattern = (fs::temp_directory_path() / "qv-bench-scan.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 1;
        work = pattern;
    }
    const fs::path tree = work / "tree";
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
            server = benchprocess::startSealServer((work / "service-data").string());
            url = "http://127.0.0.1:" + std::to_string(server.port) + "/platform";
        }
        std::cout << "service: " << (options.fakeService ? "in-process fake" : "quorvantis-sealserver")
                  << " at " << url << "\n";

        std::cout << "creating " << options.files << " files in " << options.folders << " folders under "
                  << tree << " ..." << std::endl;
        makeTree(tree, options.files, options.folders);

        const std::vector<std::string> python = {"python3", QV_HASH_TREE_SCRIPT, tree.string()};
        benchprocess::run(python);  // warms the page cache for both contestants
        const double pythonSeconds = best(python, options.repeats);

        const std::vector<std::string> scan = {self.string(), "--scan-child", tree.string(),
                                               url,           account.apiKey, account.apiCredential};
        benchprocess::Measured first = benchprocess::run(scan, true);
        if (first.exitStatus != 0) throw std::runtime_error("The first scan failed.");
        const size_t stateFiles = countStateFiles(tree);
        std::printf(
            "(a) first sealing scan: %.2f s, Python hash walk: %.2f s, ratio %.2f (target <= 1.5); "
            "%zu state files written\n",
            first.seconds, pythonSeconds, first.seconds / pythonSeconds, stateFiles);
        std::printf("(d) peak memory of the first scan: %.1f MiB (target <= 128)\n",
                    first.maxRssKiB / 1024.0);

        sealEverything(tree);
        const double findSeconds = best({"find", tree.string(), "-type", "f"}, options.repeats);
        long rescanRss = 0;
        const double rescanSeconds = best(scan, options.repeats, &rescanRss);
        std::printf("(b) rescan of the sealed tree: %.3f s, find -type f: %.3f s, ratio %.2f (target <= 5)\n",
                    rescanSeconds, findSeconds, rescanSeconds / findSeconds);

        std::cout << "creating " << options.bigFiles << " files of " << options.bigMiB << " MiB under " << big
                  << " ..." << std::endl;
        makeBigFiles(big, options.bigFiles, options.bigMiB);
        std::vector<std::string> hash = {self.string(), "--hash-child"};
        for (const auto& entry : fs::directory_iterator(big)) hash.push_back(entry.path().string());
        benchprocess::run(hash);  // page cache
        const double bytes = static_cast<double>(options.bigFiles) * options.bigMiB * 1024 * 1024;
        const double hashSeconds = best(hash, options.repeats);
        benchprocess::Measured bigScan = benchprocess::run(
            {self.string(), "--scan-child", big.string(), url, account.apiKey, account.apiCredential});
        std::printf(
            "(c) hashing %d x %d MiB: %.2f GB/s (hashFile), %.2f GB/s (first scan of them) (target >= 1)\n",
            options.bigFiles, options.bigMiB, bytes / hashSeconds / 1e9, bytes / bigScan.seconds / 1e9);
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
