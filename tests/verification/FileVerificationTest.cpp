// FilesystemScanner::verify against a fake sealing service.

#include <gtest/gtest.h>

#include <map>

#include "SealFixtures.h"
#include "VerificationFixture.h"
#include "core/ProcessingException.h"
#include "signing/Signer.h"

namespace fs = std::filesystem;
using Status = UIInterface::ValidityStatus;
using fixtures::writeSealedFile;
using nlohmann::json;
using testsupport::sha256HexOf;
using testsupport::writeFile;

namespace {

// Maps each path below root, folders included, to its last write time, so comparing two snapshots
// shows entries that were added, removed or rewritten.
std::map<fs::path, fs::file_time_type> snapshot(const fs::path& root) {
    std::map<fs::path, fs::file_time_type> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries[entry.path()] = entry.last_write_time();
    return entries;
}

}  // namespace

// Adds nothing to the shared fixture; it gives these tests their suite name and
// SignedFileVerification a base.
class FileVerification : public VerificationFixture {};

TEST_F(FileVerification, EveryNameFormVerifiesTheFileWithItsSeal) {
    writeSealedFile(path("a.txt"), "alpha");
    const std::string hash = sha256HexOf("alpha");
    for (const std::string suffix : {"", ".seal", ".ssig"}) {
        SCOPED_TRACE(suffix);
        // The recorder keeps statuses across passes; without clearing, the second pass would see
        // Pending, Valid twice.
        ui.statuses.clear();
        const VerificationResult result = scanner->verify({path("a.txt").string() + suffix});
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.fileCount, 1u);
        EXPECT_EQ(result.verifiedSeals, 1u);
        EXPECT_EQ(ui.statusesOf(path("a.txt")), (std::vector<Status>{Status::Pending, Status::Valid}));
        // Whichever name was given, the hash sent is that of the contents of a.txt, not of the
        // seal or signature file named.
        EXPECT_EQ(service.verifyCalls().back().hashes, std::vector<std::string>{hash});
    }
    // Two names of the same file examine it twice.
    const VerificationResult twice = scanner->verify({path("a.txt.ssig").string(), path("a.txt").string()});
    EXPECT_TRUE(twice.ok);
    EXPECT_EQ(twice.fileCount, 2u);
    EXPECT_EQ(twice.verifiedSeals, 2u);
    EXPECT_EQ(twice.anchorTimes.size(), 2u);
    EXPECT_EQ(service.verifyCalls().back().hashes, (std::vector<std::string>{hash, hash}));
}

TEST_F(FileVerification, FileWithoutSealFailsWithoutSendingAnything) {
    writeFile(path("plain.txt"), "no seal here");
    const VerificationResult result = scanner->verify({path("plain.txt").string()});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.fileCount, 1u);
    EXPECT_EQ(result.verifiedSeals, 0u);
    EXPECT_EQ(ui.statusesOf(path("plain.txt")), (std::vector<Status>{Status::Pending, Status::Invalid}));
    // A request still goes out, but with no hashes and an empty seal array: the file has nothing
    // to be judged, and its missing seal alone makes the result fail.
    ASSERT_EQ(service.verifyCalls().size(), 1u);
    EXPECT_TRUE(service.verifyCalls()[0].hashes.empty());
    EXPECT_EQ(service.verifyCalls()[0].seals, json::array());
}

TEST_F(FileVerification, NoNamesIsTriviallyOk) {
    const VerificationResult result = scanner->verify({});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.fileCount, 0u);
    // Even an empty list of names leads to one request.
    EXPECT_EQ(service.verifyCalls().size(), 1u);
}

TEST_F(FileVerification, OneFailingSealMarksEveryFileInvalid) {
    writeSealedFile(path("good.txt"), "good");
    writeSealedFile(path("changed.txt"), "before");
    // Replaces the contents but leaves the seal in place, so the hash now computed differs from
    // the docHash inside it.
    writeFile(path("changed.txt"), "after");  // the seal no longer matches
    writeSealedFile(path("late.txt"), "late");

    const VerificationResult result =
        scanner->verify({path("good.txt").string(), path("changed.txt").string(), path("late.txt").string()});
    // The verdicts in order are true, false, true. The count stays at 1 although late.txt would
    // match its own seal.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.verifiedSeals, 1u);  // counting stops at the first failure
    // Validity is decided for the run as a whole: good.txt ends as Invalid too, even though its
    // seal was verified.
    for (const char* name : {"good.txt", "changed.txt", "late.txt"})
        EXPECT_EQ(ui.statusesOf(path(name)).back(), Status::Invalid) << name;
}

TEST_F(FileVerification, MissingOrIrregularFilesEndVerificationWithoutStatus) {
    fs::create_directory(path("folder"));
    writeSealedFile(path("first.txt"), "first");
    // A name ending in .seal is reported as the file it belongs to, so the suffix is stripped
    // before the existence check. The last case has a quote and a backslash in its name, and each
    // must appear in the message with a backslash before it.
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {path("gone.txt").string(), "File \"" + path("gone.txt").string() + "\" does not exist."},
        {path("gone.txt.seal").string(), "File \"" + path("gone.txt").string() + "\" does not exist."},
        {path("folder").string(), "File \"" + path("folder").string() + "\" is not a regular file."},
        {path("q\"uote\\d").string(), "File \"" + path("").string() + "q\\\"uote\\\\d\" does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.statuses.clear();
        try {
            // The good file comes first, so its one status shows that processing had begun before
            // the bad name ended it.
            scanner->verify({path("first.txt").string(), c.name});
            ADD_FAILURE() << "accepted";
        } catch (const ProcessingException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Only the first file got as far as its start.
        EXPECT_EQ(ui.statuses.size(), 1u);
    }
    // The exception comes before any request, so first.txt is never sent either, although nothing
    // is wrong with it.
    EXPECT_TRUE(service.verifyCalls().empty());
}

TEST_F(FileVerification, MalformedSealMarksItsFileInvalidBeforeAnyServiceCall) {
    const struct {
        const char* what;
        std::string content;
        std::string expected;
    } cases[] = {
        {"not JSON", "{\"proofs\":[", "is not valid JSON"},
        {"no proofs", R"({"type":"individual"})", "member \"proofs\""},
        {"unsigned time",
         json{{"proofs", {fixtures::proof({[] {
                   json op = fixtures::blockchain("Bitcoin", "main", "t", 1);
                   // Replaces the valid time 1 with a fraction, which is a JSON number but not an
                   // unsigned integer.
                   op["insertedIntoBlockchainAt"] = 1.5;
                   return op;
               }()})}}}
             .dump(),
         "member \"insertedIntoBlockchainAt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.statuses.clear();
        writeFile(path("a.txt"), "alpha");
        writeFile(path("a.txt.seal"), c.content);
        try {
            scanner->verify({path("a.txt").string()});
            ADD_FAILURE() << "accepted";
        } catch (const ProcessingException& e) {
            const std::string message = e.what();
            // The message has to name the seal file, not the document, since the seal is what
            // cannot be read.
            EXPECT_NE(message.find(path("a.txt.seal").string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        }
        // Unlike a missing file, this one was started, so it must not be left at Pending when the
        // exception leaves verify.
        EXPECT_EQ(ui.statusesOf(path("a.txt")), (std::vector<Status>{Status::Pending, Status::Invalid}));
    }
    EXPECT_TRUE(service.verifyCalls().empty());
}

// A service takes bodies of a bounded size: seals go in batches by count and
// by encoded size, results are taken in order, and after the first seal that
// fails no more batches are sent.
TEST_F(FileVerification, ManyOrLargeSealsAreSentInBoundedRequestsInOrder) {
    writeSealedFile(path("a.txt"), "alpha");
    writeFile(path("large.txt"), "large");
    json largeSeal = fixtures::anchoredSeal(sha256HexOf("large"));
    // Makes size the limit instead of count. Three such seals hold about 1.8 million characters
    // and share a request, while a fourth, at about 2.4 million, no longer fits; ten therefore go
    // as 3, 3, 3 and 1.
    largeSeal["padding"] = std::string(600000, 'x');
    writeFile(path("large.txt.seal"), largeSeal.dump());

    const struct {
        const char* name;
        std::string file;
        size_t copies;
        int failingSeal;  // 1-based; 0 for none
        std::vector<size_t> requests;
        uint64_t verified;
    } cases[] = {
        {"by count", "a.txt", 2500, 0, {1000, 1000, 500}, 2500},
        {"by size", "large.txt", 10, 0, {3, 3, 3, 1}, 10},
        {"stops after a failure", "a.txt", 2500, 1500, {1000, 1000}, 1499},
    };
    // In the failing case, seals 1 to 1000 pass in the first request and seal 1500 is the 500th of
    // the second. That leaves 1499 verified, and the remaining 500 seals are never sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service records calls for the whole test, so only those from this index on belong to
        // the current case.
        const size_t callsBefore = service.verifyCalls().size();
        int judged = 0;
        // The count is 1 at the first seal, so a failingSeal of 0 never matches and every seal
        // passes. The lambda refers to this pass's counter, which is why each pass must set a new
        // judge before it calls verify.
        service.setJudge([&](const std::string&, const json&) { return ++judged != c.failingSeal; });
        const VerificationResult result =
            scanner->verify(std::list<std::string>(c.copies, path(c.file).string()));
        EXPECT_EQ(result.ok, c.failingSeal == 0);
        EXPECT_EQ(result.fileCount, c.copies);
        EXPECT_EQ(result.verifiedSeals, c.verified);
        const std::vector<testsupport::FakeSealService::VerifyCall> calls = service.verifyCalls();
        std::vector<size_t> sizes;
        for (size_t i = callsBefore; i < calls.size(); ++i) {
            sizes.push_back(calls[i].hashes.size());
            // Hashes and seals are paired by index, so a request with unequal lengths would judge
            // a hash against the wrong seal or none.
            EXPECT_EQ(calls[i].seals.size(), calls[i].hashes.size());
        }
        EXPECT_EQ(sizes, c.requests);
        EXPECT_EQ(result.anchorTimes.size(), c.copies) << "every seal is still explained";
    }
}

TEST_F(FileVerification, LinksAreUrlEncodedAndDeduplicatedTimesAreKept) {
    const std::string hash = sha256HexOf("alpha");
    writeFile(path("a.txt"), "alpha");
    writeFile(path("a.txt.seal"),
              fixtures::seal({fixtures::proof({fixtures::operation("DOC_SHA256", {{"docHash", hash}}),
                                               fixtures::blockchain("Bitcoin", "main", "ab/c d", 2000)}),
                              fixtures::proof({fixtures::operation("DOC_SHA256", {{"docHash", hash}}),
                                               fixtures::blockchain("Ethereum", "4", "0x1", 1000),
                                               fixtures::blockchain("Bitcoin", "main", "ab/c d", 3000)})})
                  .dump());
    const VerificationResult result = scanner->verify({path("a.txt").string()});
    EXPECT_TRUE(result.ok);
    // The Bitcoin transaction occurs in both proofs but gives one link, as links form a set. In
    // its id the slash becomes %2F and the space %20, so the id stays a single path segment.
    EXPECT_EQ(result.explorerLinks, (std::set<std::string>{"https://rinkeby.etherscan.io/tx/0x1",
                                                           "https://www.blockchain.com/btc/tx/ab%2Fc%20d"}));
    // Times follow the order of the proofs and their operations, unsorted, and both times of the
    // repeated transaction are kept.
    EXPECT_EQ(result.anchorTimes, (std::list<uint64_t>{2000, 1000, 3000}));
}

TEST_F(FileVerification, ExplorerSettingsOfTheUserAreUsedAndCheckedFirst) {
    writeSealedFile(path("a.txt"), "alpha", "t1");
    writeFile(config / "quorvantis" / "explorers.json", R"({"Bitcoin.main":"https://explorer.example"})");
    EXPECT_EQ(scanner->verify({path("a.txt").string()}).explorerLinks,
              std::set<std::string>{"https://explorer.example/btc/tx/t1"});

    // The same scanner now fails, so the settings are read anew at each verify. A broken file ends
    // verification instead of falling back to the built-in links.
    writeFile(config / "quorvantis" / "explorers.json", "{oops");
    EXPECT_THROW(scanner->verify({path("a.txt").string()}), ProcessingException);
}

TEST_F(FileVerification, VerificationChangesNothingOnDisk) {
    writeSealedFile(path("a.txt"), "alpha");
    writeSealedFile(path("sub/b.txt"), "beta");
    // A state file left beside a sealed file must survive verification untouched, and the unsealed
    // c.txt must not gain a seal or state file of its own.
    writeFile(path(".a.txt.sealstate"), "{}");
    writeFile(path("c.txt"), "unsealed");
    const auto before = snapshot(dir.path());
    scanner->verify({path("a.txt").string(), path("sub/b.txt.seal").string(), path("c.txt").string()});
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Adds a second scanner that is given a signer, next to the inherited one without. Both report to
// the same ui, so the tests can compare results for the same files.
class SignedFileVerification : public FileVerification {
protected:
    SignedFileVerification() : signer(Signer::createSignAndVerifyKey().first) {
        signingScanner = std::make_unique<FilesystemScanner>(*caller, false, ui, &signer, true);
    }

    // Signs the file as it is on disk at this moment, so it has to be written first. The raw
    // signature bytes go into a .ssig file beside it.
    void sign(const std::string& name) {
        const auto signature = signer.signFile(path(name)).first;
        writeFile(path(name + ".ssig"), std::string(signature.begin(), signature.end()));
    }

    // Declared before signingScanner, which receives its address: members are destroyed in reverse
    // order, so the signer outlives the scanner.
    Signer signer;
    std::unique_ptr<FilesystemScanner> signingScanner;
};

TEST_F(SignedFileVerification, SignaturesCountOnlyWithASigner) {
    writeSealedFile(path("signed.txt"), "signed");
    sign("signed.txt");
    writeSealedFile(path("unsigned.txt"), "unsigned");
    writeSealedFile(path("forged.txt"), "forged");
    writeFile(path("forged.txt.ssig"), "not a signature");

    // With a signer, a missing signature fails the result just as a wrong one does.
    const struct {
        const char* name;
        bool ok;
        uint64_t signatures;
    } cases[] = {
        {"signed.txt", true, 1},
        {"unsigned.txt", false, 0},
        {"forged.txt", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VerificationResult result = signingScanner->verify({path(c.name).string()});
        EXPECT_EQ(result.ok, c.ok);
        // The seal verifies in each case, so a result that is not ok can only come from the
        // signature.
        EXPECT_EQ(result.verifiedSeals, 1u);
        EXPECT_EQ(result.verifiedSignatures, c.signatures);
        // Without a signer the signature file is not looked at.
        const VerificationResult unsignedResult = scanner->verify({path(c.name).string()});
        EXPECT_TRUE(unsignedResult.ok);
        EXPECT_EQ(unsignedResult.verifiedSignatures, 0u);
    }
}
