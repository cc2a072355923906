// Signing throughput: Signer::signFile over a 1 GiB file against the
// single-core SHA-256 rate of `openssl speed`, and the peak memory around it.
// Run by hand: bin/signing_bench [size in MiB]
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
#include "core/Util.h"
#include "signing/Signer.h"

namespace {

constexpr double kTargetRatio = 0.40;

// CPU seconds (user and system) used by this process so far.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeTestFile(const std::filesystem::path& file, std::size_t mebibytes) {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xFF);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < mebibytes; ++i) {
        block[0] = static_cast<char>(i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> given;
    OptionTable table;
    if (auto status = benchcommon::readBenchOptions(table, argc, argv, "[MIB]  (default 1024)",
                                                    benchcommon::onePositional(given)))
        return *status;
    std::size_t mebibytes = 1024;
    try {
        if (given) mebibytes = static_cast<std::size_t>(benchcommon::countValue(*given, 1));
    } catch (const MalformedValue& error) {
        std::cerr << usageErrorText("signing_bench",
                                    "The size in MiB is not valid. " + std::string(error.what()));
        return kUsageErrorStatus;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-signing-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path file = dir / "big.bin";

    std::printf("creating %zu MiB test file in %s\n", mebibytes, dir.c_str());
    writeTestFile(file, mebibytes);

    Signer signer(Signer::createSignAndVerifyKey().first);
    // Warm the page cache so that the figure is the signer's, not the disk's.
    signer.signFile(file);

    const long rssBefore = peakRssKiB();
    // openssl speed divides by CPU time, so the comparison does too: on a
    // shared machine wall time mostly measures the neighbours. The CPU time
    // includes the system time of reading the file.
    double bestCpu = 1e30, bestWall = 1e30;
    for (int run = 0; run < 3; ++run) {
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        const auto result = signer.signFile(file);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = processCpuSeconds() - cpuStart;
        bestCpu = std::min(bestCpu, cpu);
        bestWall = std::min(bestWall, wall);
        std::printf("run %d: %.3f s CPU, %.3f s wall (signature %zu bytes)\n", run + 1, cpu, wall,
                    result.first.size());
    }
    const long rssAfter = peakRssKiB();
    std::filesystem::remove_all(dir);

    const double bytes = static_cast<double>(mebibytes) * (1 << 20);
    const double signRate = bytes / bestCpu;
    const double opensslRate = benchcommon::opensslSha256Rate();
    std::printf("signFile rate:              %.1f MB/s per CPU second (%.1f MB/s wall), best of 3, %zu MiB\n",
                signRate / 1e6, bytes / bestWall / 1e6, mebibytes);
    if (opensslRate <= 0) {
        std::printf("openssl speed sha256 16384: unavailable\n");
        return 1;
    }
    const double ratio = signRate / opensslRate;
    std::printf("openssl speed sha256 16384: %.1f MB/s (single core)\n", opensslRate / 1e6);
    std::printf("ratio:                      %.3f (target >= %.2f) %s\n", ratio, kTargetRatio,
                ratio >= kTargetRatio ? "PASS" : "FAIL");
    std::printf("peak RSS before signing:    %ld KiB\n", rssBefore);
    std::printf("peak RSS after signing:     %ld KiB\n", rssAfter);
    return ratio >= kTargetRatio ? 0 : 2;
}
