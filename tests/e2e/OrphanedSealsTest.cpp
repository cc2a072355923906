// A file deleted after it was sealed leaves its companions behind: the tree
// report shows its seal as orphaned, with the time it was anchored; the seal
// archive keeps those companions, and discarding the seals removes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>

#include "E2EFixture.h"
#include "client/APICaller.h"
#include "core/Util.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "support/SilentUI.h"

namespace fs = std::filesystem;
using testsupport::runProgram;
using testsupport::writeFile;

namespace {

using OrphanedSeals = E2EFixture;

// "2026-12-15T10:00:00Z" for the earliest anchoring time the seal claims.
std::string earliestAnchorOf(const fs::path& sealFile) {
    // Any real time is below UINT64_MAX, so the first one found replaces it. If it is still there
    // after the loops, no operation of any proof carried a time, and the check below fails the
    // test.
    const nlohmann::json seal = nlohmann::json::parse(Util::readFileAsText(sealFile));
    uint64_t earliest = UINT64_MAX;
    for (const nlohmann::json& proof : seal.at("proofs"))
        for (const nlohmann::json& operation : proof.at("operations"))
            if (operation.contains("insertedIntoBlockchainAt"))
                earliest = std::min(earliest, operation.at("insertedIntoBlockchainAt").get<uint64_t>());
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
    EXPECT_NE(earliest, UINT64_MAX) << sealFile;
    // The seal counts milliseconds since 1970: 1765792800250 splits into 1765792800 seconds,
    // 2025-12-15T10:00:00, and a rest of 250.
    const std::time_t seconds = static_cast<std::time_t>(earliest / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string iso = text;
    // The result is compared as text with the report's anchoredAt, so the fraction must follow the
    // same form: left out when zero, else three digits, so that a rest of 7 becomes ".007".
    if (earliest % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(earliest % 1000));
        iso += fraction;
    }
    return iso + "Z";
}

}  // namespace

// Seals three files, then deletes one and moves another, so that two sets of companions lose their
// file while keep.txt stays as the control. The expected times are read from the seals themselves,
// not from a program's output.
TEST_F(OrphanedSeals, AreReportedWithTheirTimeArchivedAndDiscarded) {
    // The key must exist before the seal command below can sign; its signatures are the .ssig
    // files expected later.
    ASSERT_EQ(quorvantis({"key", "create", "--quiet"}).exitStatus, 0);
    writeFile(vault() / "keep.txt", "kept");
    writeFile(vault() / "gone.txt", "deleted later");
    writeFile(vault() / "sub/moved.txt", "moved away later");
    const auto sealed =
        quorvantis({"seal", "--sign", "--wait", "--interval", "0.2", "--quiet", vault().string()});
    ASSERT_EQ(sealed.exitStatus, 0) << sealed.err << "\nservice log:\n" << server.log();
    // The folder name must match the --data-dir that SealServerProcess gives the service.
    const std::string ledger = (work / "server-data" / "devledger.jsonl").string();
    const auto evidence =
        runProgram(testsupport::binPath("quorvantis-sealcheck"),
                   {"--save-evidence", "--ledger", ledger, (vault() / "gone.txt").string()});
    ASSERT_EQ(evidence.exitStatus, 0) << evidence.out << evidence.err;

    const std::string gone = (vault() / "gone.txt").string();
    const std::string moved = (vault() / "sub/moved.txt").string();
    const std::vector<std::string> orphans = {gone + ".seal", gone + ".ssig", gone + ".sealevidence",
                                              moved + ".seal", moved + ".ssig"};
    // Without this check, the test for their absence after discarding would also pass for
    // companions that never existed.
    for (const std::string& orphan : orphans) ASSERT_TRUE(fs::exists(orphan)) << orphan;
    const std::string goneAnchored = earliestAnchorOf(gone + ".seal");
    const std::string movedAnchored = earliestAnchorOf(moved + ".seal");
    fs::remove(gone);
    // The rename takes the file alone. Its companions stay in sub/, where they are orphans, and
    // the file has no seal at its new place.
    fs::rename(moved, vault() / "moved.txt");
    writeFile(vault() / "moved.txt", "moved away later");  // newer than anything: unsealed

    // The report: one line per gone file, the files there are as before.
    const auto human = runProgram(testsupport::binPath("quorvantis-sealcheck"), {vault().string()});
    EXPECT_EQ(human.exitStatus, 2) << human.err;  // moved.txt is unsealed
    std::vector<std::string> lines = testsupport::linesOf(human.out);
    // Sorting frees the checks from the order of the walk. The summary comes last because it
    // continues the vault's path with ':', which sorts after the '/' of the four file lines.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 5u) << human.out;
    const std::regex anchored(
        ": orphaned seal: anchored \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC \\(.+\\)$");
    EXPECT_TRUE(lines[0].starts_with(gone + ": orphaned seal: anchored ")) << lines[0];
    EXPECT_TRUE(std::regex_search(lines[0], anchored)) << lines[0];
    EXPECT_EQ(lines[1], vault().string() + "/keep.txt: sealed");
    EXPECT_EQ(lines[2], vault().string() + "/moved.txt: unsealed");
    EXPECT_TRUE(lines[3].starts_with(moved + ": orphaned seal: anchored ")) << lines[3];
    // Orphaned seals are counted apart: the 2 files are keep.txt and moved.txt, the ones still
    // there.
    EXPECT_EQ(lines[4], vault().string() +
                            ": 2 files: 1 sealed, 0 pending, 1 unsealed, 0 changed, 0 seal "
                            "malformed, 2 orphaned seals");

    const auto json = quorvantis({"status", "--json", vault().string()});
    EXPECT_EQ(json.exitStatus, 2) << json.err;
    std::map<std::string, nlohmann::json> byFile;
    // Records without a "file" are left out, so four remain: two files present and two gone.
    for (const nlohmann::json& record : jsonLines(json.out))
        if (record.contains("file")) byFile[record["file"]] = record;
    ASSERT_EQ(byFile.size(), 4u) << json.out;
    EXPECT_EQ(byFile[gone]["state"], "orphaned seal");
    EXPECT_EQ(byFile[gone]["anchoredAt"], goneAnchored);
    EXPECT_EQ(byFile[moved]["anchoredAt"], movedAnchored);
    // A missing key would make operator[] insert a null record, for which contains is false too;
    // the count asserted above guards against an empty report passing here.
    EXPECT_FALSE(byFile[vault().string() + "/keep.txt"].contains("anchoredAt"));

    // Archive, then discard, as the desktop's menu does.
    testsupport::SilentUI ui;
    APICaller caller(server.url(), credentials.apiKey, credentials.apiCredential, false, ui);
    FilesystemScanner scanner(caller, false, ui, nullptr, true);
    scanner.archiveSeals(vault());
    const auto listing = runProgram("/usr/bin/unzip", {"-Z1", (vault() / "sealarchive.zip").string()});
    for (const std::string& orphan : orphans) {
        // Entries hold the absolute path without its leading slash: /tmp/x/vault/gone.txt.seal is
        // listed as sealarchive/tmp/x/vault/gone.txt.seal.
        const std::string entry = "sealarchive/" + fs::path(orphan).relative_path().generic_string();
        // The newline ends the name: without it, gone.txt.seal would also be found inside
        // gone.txt.sealevidence.
        EXPECT_NE(listing.out.find(entry + "\n"), std::string::npos) << entry << " in\n" << listing.out;
    }
    scanner.discardSeals(vault());
    for (const std::string& orphan : orphans) EXPECT_FALSE(fs::exists(orphan)) << orphan;
    // Discarding is not limited to orphans: the seal of a file still present goes as well, while
    // the archive made before stays.
    EXPECT_FALSE(fs::exists(vault() / "keep.txt.seal"));
    EXPECT_TRUE(fs::exists(vault() / "sealarchive.zip"));

    const auto after = runProgram(testsupport::binPath("quorvantis-sealcheck"), {vault().string()});
    EXPECT_EQ(after.out.find("orphaned"), std::string::npos) << after.out;
}
