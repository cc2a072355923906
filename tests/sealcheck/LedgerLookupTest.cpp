// The ledger is outside input of any size: the checker streams it, so that
// an endless device, a huge file or one giant line each end in a clear line
// within bounded memory and time. Run with the real program, whose peak
// memory is what counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "SealCheckFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace sealchecktest;

namespace {

// A sparse file of `size` bytes, zeros (no line feed) unless `text` is written at `at`.
void sparseFile(const fs::path& file, off_t size, const std::string& text = "", off_t at = 0) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    if (!text.empty()) {
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
    }
    ::close(fd);
}

}  // namespace

TEST(LedgerLookupTest, EndlessHugeAndGiantLineLedgersEndInOneLineWithinBoundedMemory) {
    testsupport::ScratchDir dir;
    const std::string content = "sealed content";
    sealformat::Proof proof = ledgerProof(content, {"sibling"}, nullptr);
    std::string good;
    const std::vector<sealformat::LedgerRecord> records = ledgerOf({anchoredValueOf(proof)}, good);
    proof.anchor = sealformat::Anchor{"Local", "devledger", records[0].hash, records[0].time};
    testsupport::writeFile(dir / "a.txt", content);
    testsupport::writeFile(dir / "a.txt.seal", sealformat::makeIndividualSeal({proof}).dump());

    constexpr off_t kGiB = off_t{1} << 30;
    sparseFile(dir / "ten-gib.jsonl", 10 * kGiB);
    // A good first record, then a line of 1 GiB.
    sparseFile(dir / "giant-record.jsonl", static_cast<off_t>(good.size()) + kGiB + 1, good, 0);
    {
        const int fd = ::open((dir / "giant-record.jsonl").c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "\n", 1, static_cast<off_t>(good.size()) + kGiB), 1);
        ::close(fd);
    }
    testsupport::writeFile(dir / "good.jsonl", good);

    struct Case {
        const char* what;
        fs::path ledger;
        int status;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"an endless device", "/dev/zero", 1, "is not a ledger: record 1 is longer than 4096 bytes"},
        {"a file of 10 GiB without a line feed", dir / "ten-gib.jsonl", 1,
         "is not a ledger: record 1 is longer than 4096 bytes"},
        {"a record of 1 GiB after a good one", dir / "giant-record.jsonl", 1,
         "is not a ledger: record 2 is longer than 4096 bytes"},
        {"a directory", dir.path(), 2, "cannot be read"},
        {"the good ledger", dir / "good.jsonl", 0, "proof 1: Local devledger, record 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const testsupport::RunResult result =
            testsupport::runProgram(testsupport::binPath("quorvantis-sealcheck"),
                                    {"--ledger", c.ledger.string(), (dir / "a.txt").string()});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        EXPECT_LT(result.peakRssKiB, 64 * 1024);
        EXPECT_LT(seconds, 30.0);
    }
}
