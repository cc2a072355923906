// The verdicts of many files with few requests: the failing ones are found
// by halving the groups that fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/APICaller.h"
#include "console/FileVerdict.h"
#include "engine/FilesystemScanner.h"
#include "support/FakeSealService.h"
#include "support/SilentUI.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A seal the fake service judges by its first DOC_SHA256 operation.
std::string sealFor(const std::string& hashHex) {
    // The JSON library turns a braced list of string-led pairs into an object, and one more pair
    // of braces around it into an array. "proofs" and "operations" are therefore arrays of one
    // object each; dropping a pair of braces would change the shape without a compile error.
    return nlohmann::json{{"type", "individual"},
                          {"docHash", hashHex},
                          {"isComplete", false},
                          {"proofs", {{{"operations", {{{"opcode", "DOC_SHA256"}, {"docHash", hashHex}}}}}}}}
        .dump();
}

// Counts the verifying requests among all that the service has recorded since it was made, so
// other operations do not distort the figure.
std::size_t verifyRequests(const testsupport::FakeSealService& service) {
    const auto requests = service.requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const auto& request) {
        return request.operation == "verifyseal";
    }));
}

TEST(FileVerdictTest, AFewFailuresAmongManyFilesAreFoundWithFewRequestsAndEachNamedOnce) {
    testsupport::ScratchDir vault;
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) {
        const fs::path file = vault / ("f" + std::to_string(i) + ".txt");
        const std::string content = "content " + std::to_string(i);
        testsupport::writeFile(file, content);
        // The seal holds the hash of the content as first written. Overwriting the file later
        // without touching its seal is what makes it count as changed.
        testsupport::writeFile(file.string() + ".seal", sealFor(testsupport::sha256HexOf(content)));
        names.push_back(file.string());
    }
    // Two files changed since their sealing, one named twice; one unsealed.
    testsupport::writeFile(names[17], "changed");
    testsupport::writeFile(names[40], "changed too");
    // The file itself stays, so the expected reason is a missing seal and not a missing file.
    fs::remove(names[52] + ".seal");
    names.push_back(names[17]);

    testsupport::FakeSealService service;
    testsupport::SilentUI ui;
    APICaller caller(service.url(), "key", "credential", false, ui);
    FilesystemScanner scanner(caller, false, ui, nullptr, true);
    // The list now has 65 entries for 64 files. Halving 64 takes 6 levels with up to 2 requests
    // each, so 3 failures need about 3 * 12 = 36 requests, which fits the bound of 40 below.
    const std::vector<FileVerdict> failures = failingFiles(scanner, names, false, false);

    // Three and not four, because the file named twice is reported once. The verdicts are expected
    // in the order of the names given: 17, 40, 52.
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].file, names[17]);
    EXPECT_EQ(failures[0].reason, FileVerdict::Reason::Changed) << failures[0].explanation;
    EXPECT_EQ(failures[1].file, names[40]);
    EXPECT_EQ(failures[1].reason, FileVerdict::Reason::Changed);
    EXPECT_EQ(failures[2].file, names[52]);
    EXPECT_EQ(failures[2].reason, FileVerdict::Reason::Unsealed);
    // One per file would be 64; halving asks about 2 log2(64) per failure.
    EXPECT_LE(verifyRequests(service), 40u);

    // The recorded requests accumulate over the life of the service, so the second run is measured
    // as a difference.
    const std::size_t before = verifyRequests(service);
    // Entries 0 to 9 lie below the first altered file, 17, so all ten still match their seals.
    const std::vector<std::string> good(names.begin(), names.begin() + 10);
    EXPECT_TRUE(failingFiles(scanner, good, false, false).empty());
    EXPECT_EQ(verifyRequests(service) - before, 1u) << "files that verify cost one request together";
}

TEST(FileVerdictTest, ASealTheServiceDoesNotKnowIsAnUnknownRecord) {
    testsupport::ScratchDir vault;
    const fs::path file = vault / "a.txt";
    testsupport::writeFile(file, "a");
    testsupport::writeFile(file.string() + ".seal", sealFor(testsupport::sha256HexOf("a")));
    testsupport::FakeSealService service;
    // The judge refuses whatever it is asked. The file still matches the hash in its seal, so the
    // verdict must be an unknown record and not a changed file.
    service.setJudge([](const std::string&, const nlohmann::json&) { return false; });
    testsupport::SilentUI ui;
    APICaller caller(service.url(), "key", "credential", false, ui);
    FilesystemScanner scanner(caller, false, ui, nullptr, true);
    const FileVerdict verdict = verifyFile(scanner, file.string(), false);
    EXPECT_EQ(verdict.reason, FileVerdict::Reason::UnknownRecord) << verdict.explanation;
    // This file was never created, and its absence must be reported as such although the judge
    // would refuse any seal.
    EXPECT_EQ(verifyFile(scanner, (vault / "none.txt").string(), false).reason, FileVerdict::Reason::Missing);
}

}  // namespace
