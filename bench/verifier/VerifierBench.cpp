// Times run_main deriving the individual seal of every member of a bulk seal
// with 100,000 random members (target: under 2 seconds).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sealformat/Seal.h"
#include "verifier/SealVerifierApi.h"

using namespace sealformat;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number reads as 0 in strtoul, so it ends with status 1 just as an explicit 0
    // does.
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    if (count == 0) return 1;

    // The seed is fixed and the standard defines this generator's output, so every run with the
    // same count measures the same members.
    std::mt19937_64 random(20240601);
    std::vector<Digest> members(count);
    for (Digest& member : members)
        for (uint8_t& byte : member) byte = static_cast<uint8_t>(random());
    const Digest root = MerkleTree(members).root();
    const nlohmann::json anchorSeal =
        makeIndividualSeal({{root, {}, Anchor{"Bitcoin", "main", "bench-tx", 1700000000000ull}},
                            {root, {}, Anchor{"Ethereum", "1", "0xbench", 1700000005000ull}}});

    // Ask for the members in reverse order, as a client's grouping may.
    std::string hashes;
    // Room for 64 hex digits and a comma per member: 6,500,000 characters at the default count,
    // reserved once instead of growing in steps.
    hashes.reserve(count * 65);
    // The test comes before the decrement, so the unsigned index ends at 0 without wrapping: a
    // count of 3 visits 2, 1, 0. Index 0 is written last and therefore gets no comma.
    for (size_t i = count; i-- > 0;) {
        hashes += toHex(members[i]);
        if (i > 0) hashes += ',';
    }

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv-verifier-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    writeText(dir / "hashes", hashes);
    writeText(dir / "bulkseal", makeBulkSeal("bench", members, anchorSeal).dump());

    std::vector<std::string> store = {"./com.quorvantis.vs.test.SealVerifier.exe",
                                      "--result",
                                      (dir / "result").string(),
                                      "--getIndividualSeals",
                                      "@" + (dir / "hashes").string(),
                                      "@" + (dir / "bulkseal").string()};
    std::vector<char*> args;
    // `args` points into the strings of `store`, which must stay unchanged until run_main returns.
    // The loop takes references because pointers into copies would dangle.
    for (std::string& s : store) args.push_back(s.data());

    const auto start = std::chrono::steady_clock::now();
    const int status = run_main(static_cast<int>(args.size()), args.data());
    const double seconds = secondsSince(start);
    // Read before the directory goes, and only on success, since file_size throws when the file is
    // missing.
    const auto resultBytes = status == 0 ? std::filesystem::file_size(dir / "result") : 0;
    std::filesystem::remove_all(dir);

    if (status != 0) {
        std::printf("run_main failed\n");
        return 1;
    }
    std::printf("derived %zu individual seals in %.3f s (%.1f MB result, target < 2 s)\n", count, seconds,
                static_cast<double>(resultBytes) / 1e6);
    return 0;
}
