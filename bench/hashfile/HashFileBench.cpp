// File hashing throughput: CryptUtil::hashFile over a 1 GiB file (warm page
// cache, best of 3) against the single-core SHA-256 rate of `openssl speed`.
// Target: hashFile reaches at least 0.90 of openssl's rate.
// Run by hand: bin/hashfile_bench [existing file]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/BenchOptions.h"
#include "common/OpensslSpeed.h"
#include "core/CryptUtil.h"
#include "core/Util.h"

namespace {

constexpr double kTargetRatio = 0.90;
constexpr std::size_t kFileBytes = std::size_t{1} << 30;
constexpr int kRuns = 3;

// CPU seconds (user and system) of this process: `openssl speed` reports
// per CPU second too, so the comparison holds on a busy machine.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User and system CPU seconds so far: the system share is the kernel's copy
// from the page cache, which `openssl speed` does not pay.
std::pair<double, double> userAndSystemSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

void writeTestFile(const std::filesystem::path& file) {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xFF);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t written = 0; written < kFileBytes; written += block.size()) {
        block[0] = static_cast<char>(written >> 20);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> given;
    OptionTable table;
    if (auto status = benchcommon::readBenchOptions(table, argc, argv, "[FILE]  (default: a new 1 GiB file)",
                                                    benchcommon::onePositional(given)))
        return *status;
    std::filesystem::path file;
    std::filesystem::path created;
    if (given) {
        file = *given;
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-hashfile-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        created = pattern;
        file = created / "data.bin";
        std::printf("Writing a 1 GiB test file to %s ...\n", file.c_str());
        writeTestFile(file);
    }
    const double bytes = static_cast<double>(std::filesystem::file_size(file));

    CryptUtil::hashFile(file);  // warms the page cache
    double bestWall = 1e300, bestCpu = 1e300, bestUser = 1e300, bestSystem = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto [userStart, systemStart] = userAndSystemSeconds();
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        CryptUtil::hashFile(file);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        bestWall = std::min(bestWall, wall);
        const double cpu = processCpuSeconds() - cpuStart;
        const auto [userEnd, systemEnd] = userAndSystemSeconds();
        if (cpu < bestCpu) {
            bestCpu = cpu;
            bestUser = userEnd - userStart;
            bestSystem = systemEnd - systemStart;
        }
    }
    if (!created.empty()) std::filesystem::remove_all(created);

    const double mib = 1024.0 * 1024.0;
    const double wallRate = bytes / bestWall;
    const double cpuRate = bytes / bestCpu;
    const double opensslRate = benchcommon::opensslSha256Rate();
    std::printf("hashFile:      %.1f MiB/s per CPU second, %.1f MiB/s wall clock (best of %d, %.0f MiB)\n",
                cpuRate / mib, wallRate / mib, kRuns, bytes / mib);
    std::printf("               of which %.3f s user (digest) and %.3f s system (reads)\n", bestUser,
                bestSystem);
    if (opensslRate <= 0) {
        std::printf("openssl speed: unavailable\n");
        return 1;
    }
    std::printf("openssl speed: %.1f MiB/s (sha256, 16384-byte blocks)\n", opensslRate / mib);
    std::printf("ratio:         %.3f per CPU second, %.3f wall clock (target >= %.2f)\n",
                cpuRate / opensslRate, wallRate / opensslRate, kTargetRatio);
    return 0;
}
