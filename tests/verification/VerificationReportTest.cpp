// FilesystemScanner::verifyToText: the report texts.

#include <gtest/gtest.h>

#include <ctime>

#include "SealFixtures.h"
#include "VerificationFixture.h"
#include "signing/Signer.h"

using fixtures::writeSealedFile;
using testsupport::writeFile;

namespace {

const std::string kOneInstruction =
    "\nVerfication instructions:\nFor source of truth Bitcoin.main:\nsha256(your file)=";

}  // namespace

// Adds to the plain scanner a second one that also has a signer. Both use the same service and UI.
// The time zone is fixed to UTC, because the report prints local times and would otherwise vary
// with the machine.
class VerificationReportTest : public VerificationFixture {
protected:
    VerificationReportTest() : signer(Signer::createSignAndVerifyKey().first) {
        // Members are initialized before this body runs, so timeZone already exists here.
        setTimeZone("UTC0");
        signingScanner = std::make_unique<FilesystemScanner>(*caller, false, ui, &signer, true);
    }
    // TZ has to be restored before tzset, which reads it. The members are destroyed only after
    // this body, so without the reset tzset would take over the test's zone once more.
    ~VerificationReportTest() override {
        timeZone.reset();
        tzset();
    }

    // Setting TZ alone is not enough: the C library keeps the zone it last read until tzset reads
    // the variable again.
    void setTimeZone(const char* zone) {
        timeZone->set(zone);
        tzset();
    }

    void sealAndSign(const std::string& name, const std::string& content, const std::string& txId = "tx1",
                     uint64_t time = 1620051725123) {
        // The file has to exist before it is signed. The signature covers the file itself, not its
        // seal, and is saved as raw bytes.
        writeSealedFile(path(name), content, txId, time);
        const auto signature = signer.signFile(path(name)).first;
        writeFile(path(name + ".ssig"), std::string(signature.begin(), signature.end()));
    }

    std::string textFor(FilesystemScanner& which, const std::list<std::string>& names) {
        return which.verifyToText(names).text;
    }

    // Declared before signingScanner, which holds its address, so that it is destroyed after the
    // scanner.
    Signer signer;
    std::unique_ptr<FilesystemScanner> signingScanner;
    // Reset (restoring TZ) before the destructor's tzset.
    std::optional<testsupport::EnvironmentVariable> timeZone{std::in_place, "TZ"};
};

// An empty list is no success: ok is false although nothing failed, and the service is not called.
TEST_F(VerificationReportTest, NoNamesNeedNoService) {
    const VerificationReport report = scanner->verifyToText({});
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.text, "No files provided for verification. No action performed.");
    EXPECT_TRUE(service.verifyCalls().empty());
}

TEST_F(VerificationReportTest, OneSealedFileGetsVerdictTimeInstructionsAndLink) {
    writeSealedFile(path("a.txt"), "alpha");
    const VerificationReport report = scanner->verifyToText({path("a.txt").string()});
    EXPECT_TRUE(report.ok);
    // 1620051725123 is in milliseconds: 1620051725 seconds are 2021-05-03 14:22:05 UTC, and the
    // remaining 123 follow the last colon. The instructions are taken from the report itself,
    // since their wording has its own tests.
    EXPECT_EQ(report.text,
              "This file's seal has been successfully verified.\n"
              "\nTimestamp verifiable with the source of truth: Monday 2021-05-03 14:22:05:123 UTC.\n"
              "\nVerfication instructions:\n" +
                  report.instructions +
                  "The seals are anchored in the following transactions:\n"
                  "https://www.blockchain.com/btc/tx/tx1");
    EXPECT_NE(report.instructions.find("For source of truth Bitcoin.main:\n"), std::string::npos);
}

TEST_F(VerificationReportTest, VerdictWordingFollowsTheCounts) {
    // Three files with seal and signature, and one with neither, are enough for all the counts
    // below.
    sealAndSign("a.txt", "alpha");
    sealAndSign("b.txt", "beta");
    sealAndSign("c.txt", "gamma");
    writeFile(path("plain.txt"), "plain");
    // verdict is the expected beginning of the text. With a.txt and plain.txt, one seal and one
    // signature are found for two files, hence the "Only 1 ... for 2 files" lines.
    const struct {
        const char* what;
        bool withSigner;
        std::list<std::string> names;
        std::string verdict;
    } cases[] = {
        {"seal and signature",
         true,
         {path("a.txt").string()},
         "This file's seal and signature have been successfully verified.\n"},
        {"three files",
         true,
         {path("a.txt").string(), path("b.txt").string(), path("c.txt").string()},
         "All 3 files' seals and signatures have been successfully verified.\n"},
        {"two seals without signer",
         false,
         {path("a.txt").string(), path("b.txt").string()},
         "All 2 files' seals have been successfully verified.\n"},
        {"no seal",
         false,
         {path("plain.txt").string()},
         "This file could not be verified.\nOnly 0 seals could be verified for 1 files.\n"
         "Only 0 signatures could be verified for 1 files."},
        {"one of two without seal",
         true,
         {path("a.txt").string(), path("plain.txt").string()},
         "Some or all files could not be verified.\nOnly 1 seals could be verified for 2 files.\n"
         "Only 1 signatures could be verified for 2 files."},
        {"missing file",
         false,
         {path("gone.txt").string()},
         "This file could not be verified.\nFile \"" + path("gone.txt").string() + "\" does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scanner without a signer speaks of seals only, even though a.txt and b.txt have
        // signature files.
        const std::string text = textFor(c.withSigner ? *signingScanner : *scanner, c.names);
        EXPECT_EQ(text.substr(0, c.verdict.size()), c.verdict) << text;
        // What follows the verdict must start on a new line, so a longer sentence that merely
        // begins like the expected one is caught.
        if (text.size() > c.verdict.size()) {
            EXPECT_EQ(text[c.verdict.size()], '\n') << text;
        }
        // The instructions belong to success only; whether a case is one is read from its expected
        // wording.
        const bool ok = c.verdict.find("successfully") != std::string::npos;
        EXPECT_EQ(text.find("Verfication instructions:") != std::string::npos, ok) << text;
    }
    // A failed verification still lists its times and transactions.
    const std::string failed = textFor(*signingScanner, {path("a.txt").string(), path("plain.txt").string()});
    // The times and links come from a.txt, whose seal is good even though plain.txt makes the
    // whole run fail.
    EXPECT_NE(failed.find("\nTimestamp verifiable"), std::string::npos);
    EXPECT_NE(failed.find("following transactions:\nhttps://"), std::string::npos);
    // An error carries no counts.
    EXPECT_EQ(textFor(*scanner, {path("gone.txt").string()}).find("Only"), std::string::npos);
}

TEST_F(VerificationReportTest, TimesParagraphCountsTimesAndSources) {
    // The 7 must be padded to three digits, as in "05:007"; unpadded it would read like 700
    // milliseconds.
    const uint64_t time = 1620051725007;  // milliseconds 7
    writeSealedFile(path("a.txt"), "alpha", "tx1", time);
    // b.txt differs from a.txt in time and transaction, while c.txt shares both. This separates
    // the plural of "Timestamps" from that of "sources".
    writeSealedFile(path("b.txt"), "beta", "tx2", time + 1000);
    writeSealedFile(path("c.txt"), "gamma", "tx1", time);

    // EST5 is five hours behind UTC with no summer time, so 14:22:05 UTC prints as 09:22:05 EST.
    setTimeZone("EST5");
    const struct {
        std::list<std::string> names;
        std::string paragraph;
    } cases[] = {
        {{path("a.txt").string()},
         "\nTimestamp verifiable with the source of truth: Monday 2021-05-03 09:22:05:007 EST.\n"},
        {{path("a.txt").string(), path("b.txt").string()},
         "\nTimestamps verifiable with the sources of truth: Monday 2021-05-03 09:22:05:007 EST"
         " Monday 2021-05-03 09:22:06:007 EST.\n"},
        {{path("a.txt").string(), path("c.txt").string()},
         "\nTimestamps verifiable with the source of truth: Monday 2021-05-03 09:22:05:007 EST"
         " Monday 2021-05-03 09:22:05:007 EST.\n"},
    };
    // Times are not merged: a.txt and c.txt have the same one, which is printed twice, but their
    // common transaction counts as one source.
    for (const auto& c : cases) {
        const std::string text = textFor(*scanner, c.names);
        EXPECT_NE(text.find(c.paragraph), std::string::npos) << text;
    }

    // Two chains: "sources" and both links in byte order.
    writeFile(path("d.txt"), "delta");
    // One file can have several times too: its two proofs are anchored on different chains, here
    // at the same moment.
    writeFile(
        path("d.txt.seal"),
        fixtures::seal({fixtures::proof({fixtures::operation(
                                             "DOC_SHA256", {{"docHash", testsupport::sha256HexOf("delta")}}),
                                         fixtures::blockchain("Bitcoin", "main", "t1", time)}),
                        fixtures::proof({fixtures::blockchain("Ethereum", "1", "e1", time)})})
            .dump());
    const std::string text = textFor(*scanner, {path("d.txt").string()});
    EXPECT_NE(text.find("\nTimestamps verifiable with the sources of truth:"), std::string::npos) << text;
    // The Ethereum link comes first although the Bitcoin proof leads the seal, because "e" sorts
    // before "w".
    EXPECT_NE(text.find("transactions:\nhttps://etherscan.io/tx/e1\nhttps://www.blockchain.com/btc/tx/t1"),
              std::string::npos)
        << text;
}
