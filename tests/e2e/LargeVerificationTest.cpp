// Verifying more seals than fit in one request body of the service (16 MiB
// for the local one, about 8,000 seals of a large bulk) through the console.

#include <gtest/gtest.h>

#include <cctype>

#include "E2EFixture.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"

namespace fs = std::filesystem;
using testsupport::writeFile;

namespace {

class LargeVerification : public E2EFixture {};

TEST_F(LargeVerification, SealsBeyondOneRequestBodyAreVerifiedInOrder) {
    // One bulk of 1,000 members: seals with ten Merkle steps each.
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        names.push_back("d" + std::to_string(i % 10) + "/f" + std::to_string(i));
        writeFile(vault() / names.back(), "file " + std::to_string(i));
    }
    sealUntilComplete();

    // The same files named again and again, until the seals sent add up to
    // 18 MiB of form body: percent-encoded, JSON's punctuation takes three
    // bytes each.
    size_t encodedBytes = 0;
    for (const std::string& name : names) {
        for (const unsigned char c : Util::readFileAsText(CompanionFiles::sealFileOf(vault() / name)))
            encodedBytes += std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ? 1 : 3;
    }
    const size_t rounds = (18u << 20) / encodedBytes + 1;
    RecordProperty("names", static_cast<int>(rounds * names.size()));
    std::vector<std::string> many;
    for (size_t round = 0; round < rounds; ++round) many.insert(many.end(), names.begin(), names.end());
    const testsupport::RunResult all = verifyFiles(many);
    EXPECT_EQ(all.exitStatus, 0) << all.err;

    // A file changed since its sealing still fails the run.
    writeFile(vault() / names.back(), "changed");
    const testsupport::RunResult changed = verifyFiles(many);
    EXPECT_EQ(changed.exitStatus, 1);
    // Named once, however often it was given.
    EXPECT_EQ(
        changed.err,
        names.back() + ": it has changed since it was sealed.\nError: Not all files could be verified.\n");
}

}  // namespace
