// The console's directory actions end to end: quorvantis-cli and
// quorvantis-sealdir against the real local sealing service.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "E2EFixture.h"
#include "client/APICaller.h"
#include "core/Util.h"
#include "engine/FilesystemScanner.h"
#include "support/SilentUI.h"

namespace fs = std::filesystem;
using testsupport::runProgram;
using testsupport::writeFile;

// Each test starts from the same small unsealed tree, built in the constructor and thus before any
// test body runs.
class DirectoryActions : public E2EFixture {
protected:
    // Covers text, an empty file, a hidden one and a larger binary in a subfolder. The first test
    // expects exactly these four in the scan's report, so a file added here changes the numbers
    // there.
    DirectoryActions() {
        writeFile(vault() / "letter.txt", "Dear reader,\nthis offer stands.\n");
        writeFile(vault() / "empty.bin", "");
        writeFile(vault() / ".hidden", "hidden but sealed");
        writeFile(vault() / "photos" / "pixels.bin", std::string(70000, '\x7f'));
    }

    // Finds files by the end of their name. The length is compared first because the subtraction
    // is unsigned: for a name shorter than the suffix it would wrap round, and compare would
    // throw. The suffix ".seal" also finds previous seals such as letter.txt.previous.1.seal, but
    // not ".sealstate".
    std::vector<std::string> companionsIn(const fs::path& root, const std::string& suffix) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(entry.path().string());
        }
        return found;
    }
};

TEST_F(DirectoryActions, RunsReportMissingSealsUntilTheTreeIsSealed) {
    // Nothing is sealed yet, so this run can only register the files, and it reports the
    // outstanding work with status 2.
    const testsupport::RunResult first = sealOnce(true, true);
    EXPECT_EQ(first.exitStatus, 2) << first.err;
    EXPECT_NE(
        first.out.find("Number of files scanned=4, number of files to be registered=4, number of pending "
                       "seals=0, number of complete seals=0\n"),
        std::string::npos)
        << first.out;

    sealUntilComplete();
    for (const std::string& name : sealableFiles()) {
        SCOPED_TRACE(name);
        const std::string seal = Util::readFileAsText(vault() / (name + ".seal"));
        EXPECT_TRUE(nlohmann::json::accept(seal)) << seal;
    }
    // State files accompany unfinished sealing, so none may be left once each file has its seal.
    EXPECT_TRUE(companionsIn(vault(), ".sealstate").empty());

    // Without --reportScanResult a run with work outstanding still ends with 0.
    writeFile(vault() / "new.txt", "new");
    EXPECT_EQ(sealOnce(false).exitStatus, 0);
    // The same outstanding file now shows in the status, since the run before could register
    // new.txt but is not expected to have completed its seal.
    EXPECT_EQ(sealOnce(true).exitStatus, 2);
}

TEST_F(DirectoryActions, SealedFilesVerifyAndChangedOrUnsealedOnesDoNot) {
    sealUntilComplete();
    std::vector<std::string> names = sealableFiles();
    names.push_back("photos/pixels.bin.seal");  // a seal names its file too
    const testsupport::RunResult all = verifyFiles(names, true);
    EXPECT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_NE(all.out.find("All files have been successfully verified against their seals.\n"),
              std::string::npos);
    // Without the second argument a success prints nothing, and the exit status alone carries the
    // result.
    const testsupport::RunResult quiet = verifyFiles({"letter.txt"});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.out, "");

    writeFile(vault() / "unsealed.txt", "not yet");
    const testsupport::RunResult unsealed = verifyFiles({"letter.txt", "unsealed.txt"});
    EXPECT_EQ(unsealed.exitStatus, 1);
    EXPECT_EQ(unsealed.err,
              "unsealed.txt: it has no seal (unsealed.txt.seal).\nError: Not all files could be verified.\n");

    // A change after sealing: the old seal no longer verifies; resealing keeps it
    // as the first previous seal and the new seal verifies.
    const std::string oldSeal = Util::readFileAsText(vault() / "letter.txt.seal");
    writeFile(vault() / "letter.txt", "Dear reader,\nthis offer has ended.\n");
    // Sets the file one second past its seal, so it counts as newer even where edit and sealing
    // fall within one tick of the file system's clock.
    fs::last_write_time(vault() / "letter.txt",
                        fs::last_write_time(vault() / "letter.txt.seal") + std::chrono::seconds(1));
    EXPECT_EQ(verifyFiles({"letter.txt"}).exitStatus, 1);

    sealUntilComplete();
    // The earlier seal must survive byte for byte under its new name, as it remains the evidence
    // for the earlier content.
    EXPECT_EQ(Util::readFileAsText(vault() / "letter.txt.previous.1.seal"), oldSeal);
    EXPECT_NE(Util::readFileAsText(vault() / "letter.txt.seal"), oldSeal);
    const testsupport::RunResult again = verifyFiles(sealableFiles());
    EXPECT_EQ(again.exitStatus, 0) << again.err;
}

TEST_F(DirectoryActions, ArchiveReportAndDiscardThroughTheEngine) {
    sealUntilComplete();
    // Taken before anything is archived or discarded, to serve as the reference for both checks
    // below.
    const std::vector<std::string> files = sealableFiles();
    writeFile(vault() / "letter.txt.previous.1.seal", "{}");

    testsupport::SilentUI ui;
    APICaller caller(server.url(), credentials.apiKey, credentials.apiCredential, false, ui);
    FilesystemScanner scanner(caller, false, ui, nullptr, true);

    // The report explains the service's real seals.
    const VerificationReport report = scanner.verifyToText({(vault() / "letter.txt").string()});
    EXPECT_TRUE(report.ok) << report.text;
    // Searching backwards from position 0 can match only at the very start, so the report has to
    // open with this sentence.
    EXPECT_EQ(report.text.rfind("This file's seal has been successfully verified.\n", 0), 0u) << report.text;
    EXPECT_NE(report.text.find("\nVerfication instructions:\n"), std::string::npos) << report.text;
    EXPECT_FALSE(report.anchorTimes.empty());

    scanner.archiveSeals(vault());
    const fs::path archive = vault() / "sealarchive.zip";
    const testsupport::RunResult test = runProgram("/usr/bin/unzip", {"-t", archive.string()});
    EXPECT_EQ(test.exitStatus, 0) << test.out;
    const testsupport::RunResult listing = runProgram("/usr/bin/unzip", {"-Z1", archive.string()});
    // Entries carry the vault's full path without its leading slash: for a vault at /tmp/x/vault
    // the seal is sealarchive/tmp/x/vault/letter.txt.seal. The listing has one name per line, so
    // the "\n" in the searches below ties each match to the end of a name.
    const std::string root = "sealarchive/" + vault().relative_path().generic_string() + "/";
    for (const std::string& name : files)
        EXPECT_NE(listing.out.find(root + name + ".seal\n"), std::string::npos) << name;
    EXPECT_NE(listing.out.find(root + "letter.txt.previous.1.seal\n"), std::string::npos);
    // The archive itself is never taken for a file to seal.
    EXPECT_EQ(sealOnce().exitStatus, 0);

    scanner.discardSeals(vault());
    EXPECT_TRUE(companionsIn(vault(), ".seal").empty());
    // The sealable files are the same as before: the discard took companions only, and the archive
    // left in the vault is not counted.
    EXPECT_EQ(sealableFiles(), files);
    // With their seals gone, all the files count as new and are registered again.
    const testsupport::RunResult resealing = sealOnce(true, true);
    EXPECT_EQ(resealing.exitStatus, 2);
    EXPECT_NE(resealing.out.find("number of files to be registered=" + std::to_string(files.size())),
              std::string::npos)
        << resealing.out;
}
