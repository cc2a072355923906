/*
 * Checks the verdicts and reasons given for a sealed file, using a small scratch directory that
 * holds the file, its seal and a ledger of three records. The fixture builds these so that
 * everything verifies; a test then changes one thing, in memory or on disk, and runs the checker
 * over the result. Table tests call SetUp again before each case, so no case sees the damage done
 * by the one before. Further tests cover signatures, seals of earlier versions, and agreement
 * between a check by path and a check from a directory walk.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "SealCheckFixtures.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "sealcheck/FileCheck.h"
#include "sealcheck/ReportWriter.h"
#include "sealcheck/SourceLookups.h"
#include "signing/PublicKey.h"
#include "signing/Signer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace sealchecktest;
using nlohmann::json;
using sealcheck::FileResult;
using sealcheck::Verdict;

namespace {

const std::string kContent = "the report, version 1";

// report.txt sealed with one proof anchored in record 2 of a three-record
// ledger, as the service would leave it.
class FileCheckTest : public ::testing::Test {
public:  // the cases of the tables below tamper with the fixture
    // Also called by hand before each table case, so it must undo whatever a case did to the files
    // and the members. The order is fixed by what depends on what: the ledger needs the proof's
    // anchored value, the anchor needs the hash and time of the finished record, and the seal is
    // made from the anchored proof.
    void SetUp() override {
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        proof = ledgerProof(kContent, {"left", "right"}, nullptr);
        // Starts the ledger text empty, so nothing is left in it from the case before.
        ledgerText.clear();
        records =
            ledgerOf({digestOfText("before"), anchoredValueOf(proof), digestOfText("after")}, ledgerText);
        // Index 1 is the record that reports call record 2, because they count from 1.
        proof.anchor = sealformat::Anchor{"Local", "devledger", records[1].hash, records[1].time};
        seal = sealformat::makeIndividualSeal({proof});
        write();
    }

    // Puts the members on disk, and always the original content. A case that edits seal or
    // ledgerText must call this for the edit to take effect; a case that writes a file directly
    // must not call it afterwards, or its change to that file is overwritten.
    void write() {
        testsupport::writeFile(file(), kContent);
        testsupport::writeFile(dir / "report.txt.seal", seal.dump());
        testsupport::writeFile(ledger(), ledgerText);
    }

    fs::path file() const { return dir / "report.txt"; }
    fs::path ledger() const { return dir / "devledger.jsonl"; }

    // Makes new lookups for each call, so a ledger changed between two checks is not judged by
    // what an earlier call read. Without a ledger the lookups get an empty path.
    FileResult check(const std::string& name, bool withLedger = true,
                     const std::optional<fs::path>& sealFile = std::nullopt, const PublicKey* key = nullptr) {
        sealcheck::SourceLookups sources(nullptr, withLedger ? ledger() : fs::path());
        return sealcheck::FileCheck(sources, key).check(name, sealFile);
    }

    testsupport::ScratchDir dir;
    sealformat::Proof proof;
    std::string ledgerText;
    // The records as they were built. Cases that alter ledgerText leave these alone, so the
    // original hashes and values stay at hand.
    std::vector<sealformat::LedgerRecord> records;
    json seal;
};

std::string linesWithout(const std::string& text, size_t line) {
    std::istringstream in(text);
    std::string out, current;
    for (size_t i = 1; std::getline(in, current); ++i)
        if (i != line) out += current + "\n";
    return out;
}

}  // namespace

TEST_F(FileCheckTest, VerifiesAgainstTheLedgerRecordAndReportsItsTime) {
    // Naming the seal instead of the file must lead to the same result, with the content file as
    // the one reported.
    for (const std::string& name : {file().string(), file().string() + ".seal"}) {
        const FileResult result = check(name);
        EXPECT_EQ(result.verdict, Verdict::Verified) << result.reason;
        EXPECT_EQ(result.file, file().string());
        EXPECT_EQ(result.hash, sealformat::toHex(digestOfText(kContent)));
        ASSERT_EQ(result.proofs.size(), 1u);
        EXPECT_EQ(result.proofs[0].verdict, Verdict::Verified) << result.proofs[0].reason;
        EXPECT_EQ(result.proofs[0].record, 2u);
        EXPECT_EQ(result.proofs[0].attestedTimeMs, records[1].time);
    }
    std::ostringstream human;
    // The whole text is compared, so a change in wording, indentation or time format fails here.
    // With a single proof, the closing line's time is that proof's own.
    sealcheck::makeReportWriter(sealcheck::OutputFormat::Human, human)->file(check(file().string()));
    EXPECT_EQ(human.str(), file().string() + ": verified\n  proof 1: Local devledger, record 2, " +
                               sealcheck::utcText(records[1].time) +
                               ": verified\n  every source proves the content existed by " +
                               sealcheck::utcText(records[1].time) + "\n");
}

TEST_F(FileCheckTest, EachTamperingFailsWithItsReason) {
    struct Case {
        const char* what;
        std::function<void(FileCheckTest&)> tamper;
        // A fragment is enough, since the full reasons also contain paths and hashes that vary.
        const char* reason;  // in the file's or the proof's reason
    };
    const std::vector<Case> cases = {
        {"the file changed", [](FileCheckTest& t) { testsupport::writeFile(t.file(), kContent + "!"); },
         "the file has changed"},
        {"a path step changed",
         [](FileCheckTest& t) {
             // Only the step's hash changes. The anchor stays as it was, so the seal now
             // contradicts itself and no ledger is needed to see it.
             t.seal["proofs"][0]["operations"][1]["hash"] = sealformat::toHex(digestOfText("forged"));
             t.write();
         },
         "the path leads to"},
        {"the anchored value changed, path and anchor consistent",
         [](FileCheckTest& t) {
             sealformat::Proof forged = t.proof;
             // Building the seal anew from the longer path keeps it consistent in itself. It still
             // names record 2, whose value was made from the shorter path, so the contradiction
             // appears only against the ledger.
             forged.path.push_back({sealformat::StepKind::PrependThenSha256, digestOfText("extra")});
             t.seal = sealformat::makeIndividualSeal({forged});
             t.write();
         },
         "not the anchor tag 565301 followed by the anchored value"},
        {"the seal names another record",
         [](FileCheckTest& t) {
             // Record 1 exists and chains correctly, but it holds the digest of "before" and not
             // this proof's value.
             t.seal["proofs"][0]["operations"].back()["blockChainId"] = t.records[0].hash;
             t.write();
         },
         "ledger record 1 holds"},
        {"the seal's record altered in the ledger",
         [](FileCheckTest& t) {
             const size_t at = t.ledgerText.find(t.records[1].value);
             // Offset 10 lies past the six digits of the anchor tag, so the change hits the
             // anchored value. An 'a' becomes 'b' and anything else becomes 'a', which guarantees
             // a change and leaves a valid hex digit.
             t.ledgerText[at + 10] = t.ledgerText[at + 10] == 'a' ? 'b' : 'a';
             t.write();
         },
         "record 2 does not chain"},
        {"the seal's record removed from the ledger",
         [](FileCheckTest& t) {
             // The former third record moves up to second place but still links to the removed
             // one, so the break is reported at record 2.
             t.ledgerText = linesWithout(t.ledgerText, 2);
             t.write();
         },
         "record 2 does not chain"},
        {"an earlier record removed from the ledger",
         [](FileCheckTest& t) {
             // The sealed record itself is untouched and is now the first line. The check still
             // fails, because that record was chained to one that is gone.
             t.ledgerText = linesWithout(t.ledgerText, 1);
             t.write();
         },
         "record 1 does not chain"},
        {"a record of another ledger",
         [](FileCheckTest& t) {
             std::string other;
             // Emptied first, so the new ledger holds just the unrelated record. It chains
             // correctly and simply lacks the record the seal names.
             t.ledgerText = other;
             ledgerOf({digestOfText("unrelated")}, t.ledgerText);
             t.write();
         },
         "has no record"},
        {"a malformed seal names the file and the member",
         [](FileCheckTest& t) {
             // Index 1 is reported as operation 2, since the message counts proofs and operations
             // from 1.
             t.seal["proofs"][0]["operations"][1].erase("hash");
             t.write();
         },
         "report.txt.seal is malformed: Proof 1, operation 2: member \"hash\" is missing."},
        {"a seal that is not JSON",
         [](FileCheckTest& t) { testsupport::writeFile(t.dir / "report.txt.seal", "{\"proofs\":"); },
         "is malformed: it is not valid JSON."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.tamper(*this);
        const FileResult result = check(file().string());
        EXPECT_EQ(result.verdict, Verdict::Failed);
        // A failure may be explained at the file or at one of its proofs, so both are joined
        // before the search. The joined text is also what a failing test prints.
        std::string reasons = result.reason;
        for (const auto& proofResult : result.proofs) reasons += " | " + proofResult.reason;
        EXPECT_NE(reasons.find(c.reason), std::string::npos) << reasons;
    }
}

TEST_F(FileCheckTest, NotYetIsToldApartFromFailed) {
    struct Case {
        const char* what;
        std::function<void(FileCheckTest&)> arrange;
        bool withLedger;
        Verdict expected;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a proof not anchored yet",
         [](FileCheckTest& t) {
             // The first proof is intact and anchored. One waiting proof is enough to hold the
             // whole file at Pending.
             sealformat::Proof waiting = t.proof;
             waiting.anchor.reset();
             t.seal = sealformat::makeIndividualSeal({t.proof, waiting});
             t.write();
         },
         true, Verdict::Pending, "not anchored yet"},
        {"a state file and no seal yet",
         [](FileCheckTest& t) {
             // The state file makes the difference here: without a seal but with it the file is
             // Pending, while the last case has neither and is Failed.
             fs::remove(t.dir / "report.txt.seal");
             testsupport::writeFile(t.dir / ".report.txt.sealstate", R"({"hash":"","version":1})");
         },
         true, Verdict::Pending, "sealing is under way"},
        {"no ledger given", [](FileCheckTest&) {}, false, Verdict::NotChecked, "--ledger"},
        {"a chain this program cannot ask",
         [](FileCheckTest& t) {
             // Only the names of the chain and its instance change. A source that cannot be asked
             // says nothing against the file, so the verdict is NotChecked and not Failed.
             t.seal["proofs"][0]["operations"].back()["blockchainGeneralName"] = "Bitcoin";
             t.seal["proofs"][0]["operations"].back()["instanceName"] = "main";
             t.write();
         },
         true, Verdict::NotChecked, "records in Bitcoin main cannot be looked up"},
        {"an unreadable ledger", [](FileCheckTest& t) { fs::remove(t.ledger()); }, true, Verdict::NotChecked,
         "cannot be read"},
        {"no seal and no state file", [](FileCheckTest& t) { fs::remove(t.dir / "report.txt.seal"); }, true,
         Verdict::Failed, "there is no seal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange(*this);
        const FileResult result = check(file().string(), c.withLedger);
        EXPECT_EQ(result.verdict, c.expected);
        std::string reasons = result.reason;
        for (const auto& proofResult : result.proofs) reasons += " | " + proofResult.reason;
        EXPECT_NE(reasons.find(c.reason), std::string::npos) << reasons;
    }
}

TEST_F(FileCheckTest, SignaturesAreCheckedWithAPublicKeyInPemOrDer) {
    // The first half of the pair is the private key, which the last lines of this test rely on as
    // well.
    Signer signer(Signer::createSignAndVerifyKey().first);
    const std::vector<uint8_t> signature = signer.signFile(file()).first;
    // The raw signature bytes go beside the file under its name plus .ssig; check is never told
    // where they are.
    testsupport::writeFile(dir / "report.txt.ssig", std::string(signature.begin(), signature.end()));
    const std::vector<uint8_t> pem = signer.exportPublicKeyAsPEM();
    const std::vector<uint8_t> der = signer.exportPublicKey();

    // Both encodings go through the same fromBytes call, which has to tell them apart by the bytes
    // alone.
    for (const auto& keyBytes : {pem, der}) {
        const PublicKey key = PublicKey::fromBytes(keyBytes, "key");
        const FileResult result = check(file().string(), true, std::nullopt, &key);
        ASSERT_TRUE(result.signature);
        EXPECT_EQ(result.signature->verdict, Verdict::Verified);
        EXPECT_EQ(result.verdict, Verdict::Verified);
    }
    const PublicKey otherKey =
        PublicKey::fromBytes(Signer(Signer::createSignAndVerifyKey().first).exportPublicKey(), "key");
    // The seal and the ledger are still good, so the wrong key alone turns the file's verdict to
    // Failed.
    EXPECT_EQ(check(file().string(), true, std::nullopt, &otherKey).verdict, Verdict::Failed);
    const FileResult withoutKey = check(file().string());
    EXPECT_EQ(withoutKey.signature->verdict, Verdict::NotChecked);
    // A signature that could not be checked lowers the whole verdict, although the proof against
    // the ledger holds.
    EXPECT_EQ(withoutKey.verdict, Verdict::NotChecked);

    // A private key handed over by mistake must be refused with an exception, not quietly used for
    // its public half.
    const std::vector<uint8_t> privateDer = Signer::createSignAndVerifyKey().first;
    EXPECT_THROW(PublicKey::fromBytes(privateDer, "private.der"), ProcessingException);
}

TEST_F(FileCheckTest, APreviousSealIsListedAndProvesTheOldVersion) {
    // Version 1's seal becomes the previous seal; version 2 is sealed anew.
    fs::rename(dir / "report.txt.seal", dir / "report.txt.previous.1.seal");
    const std::string second = "the report, version 2";
    // With no siblings given, version 2 gets a proof of its own that shares nothing with the path
    // of version 1.
    sealformat::Proof now = ledgerProof(second, {}, nullptr);
    // The same three records (the fixture is deterministic) and a fourth.
    ledgerText.clear();
    // The first three values must be repeated exactly. The previous seal names record 2 by its
    // hash, and a different ledger would no longer contain it.
    records = ledgerOf(
        {digestOfText("before"), anchoredValueOf(proof), digestOfText("after"), anchoredValueOf(now)},
        ledgerText);
    now.anchor = sealformat::Anchor{"Local", "devledger", records[3].hash, records[3].time};
    testsupport::writeFile(ledger(), ledgerText);
    // Written piece by piece because write() would put version 1's content back.
    testsupport::writeFile(file(), second);
    testsupport::writeFile(dir / "report.txt.seal", sealformat::makeIndividualSeal({now}).dump());

    const FileResult current = check(file().string());
    EXPECT_EQ(current.verdict, Verdict::Verified);
    ASSERT_EQ(current.previousSeals.size(), 1u);
    EXPECT_EQ(current.previousSeals[0].file, (dir / "report.txt.previous.1.seal").string());
    ASSERT_EQ(current.previousSeals[0].anchors.size(), 1u);
    // This is the time stated in the previous seal itself, which equals that of record 2 because
    // SetUp copied it from there.
    EXPECT_EQ(current.previousSeals[0].anchors[0].claimedTimeMs, records[1].time);

    // The old version, kept elsewhere, is proven with the previous seal.
    testsupport::writeFile(dir / "old" / "report.txt", kContent);
    // The seal is named explicitly, since it lies in another directory and not under the name that
    // belongs to the old copy.
    const FileResult old =
        check((dir / "old" / "report.txt").string(), true, dir / "report.txt.previous.1.seal");
    EXPECT_EQ(old.verdict, Verdict::Verified) << old.reason;
    EXPECT_EQ(old.proofs.at(0).record, 2u);
    // Left to find a seal by itself, the check sees none beside the old copy and fails.
    EXPECT_EQ(check((dir / "old" / "report.txt").string()).verdict, Verdict::Failed);
}

// A walk's entry is checked through its directory and listing; the report
// must read as the one for the file named by its path, whatever companions
// are there or missing.
TEST_F(FileCheckTest, AFileMetOnTheWalkReadsAsTheFileNamedByItsPath) {
    struct Case {
        const char* what;
        std::function<void(FileCheckTest&)> arrange;
    };
    const std::vector<Case> cases = {
        {"sealed", [](FileCheckTest&) {}},
        {"changed", [](FileCheckTest& t) { testsupport::writeFile(t.file(), kContent + "!"); }},
        {"a state file and no seal yet",
         [](FileCheckTest& t) {
             fs::remove(t.dir / "report.txt.seal");
             testsupport::writeFile(t.dir / ".report.txt.sealstate", R"({"hash":"","version":1})");
         }},
        {"no seal", [](FileCheckTest& t) { fs::remove(t.dir / "report.txt.seal"); }},
        {"a seal that is a dangling link",
         [](FileCheckTest& t) {
             fs::remove(t.dir / "report.txt.seal");
             // The link's target does not exist. A listing shows the name while opening it finds
             // nothing, so the two ways of checking could easily disagree.
             fs::create_symlink("gone", t.dir / "report.txt.seal");
         }},
        {"a malformed seal",
         [](FileCheckTest& t) { testsupport::writeFile(t.dir / "report.txt.seal", "{"); }},
        {"previous seals, one unreadable",
         [](FileCheckTest& t) {
             // Number 1 is a real seal, 2 and 4 are JSON but not seals, and 3 is missing, so both
             // ways must treat the gap and the unreadable ones alike.
             fs::copy_file(t.dir / "report.txt.seal", t.dir / "report.txt.previous.1.seal");
             testsupport::writeFile(t.dir / "report.txt.previous.2.seal", "[]");
             testsupport::writeFile(t.dir / "report.txt.previous.4.seal", "[]");
         }},
        {"a signature and no key",
         [](FileCheckTest& t) { testsupport::writeFile(t.dir / "report.txt.ssig", "signature"); }},
        {"no ledger record", [](FileCheckTest& t) { testsupport::writeFile(t.ledger(), ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange(*this);
        std::ostringstream byPath, walked;
        sealcheck::SourceLookups sources(nullptr, ledger());
        // One checker and one set of lookups serve both checks, so a difference can only come from
        // how the file was reached.
        sealcheck::FileCheck checker(sources, nullptr);
        // The machine-readable report is compared as text, which covers each field it prints
        // without naming them here.
        sealcheck::makeReportWriter(sealcheck::OutputFormat::JsonLines, byPath)->file(checker.check(file()));
        size_t met = 0;
        walkTree(dir.path(), [&](const WalkEntry& entry) {
            if (entry.name != "report.txt") return true;
            ++met;
            sealcheck::makeReportWriter(sealcheck::OutputFormat::JsonLines, walked)
                ->file(checker.check(entry));
            return true;
        });
        // Shows that the walk really reached the file, and just once, so a mismatch below is a
        // difference in the report and not a missing or doubled line.
        EXPECT_EQ(met, 1u);
        EXPECT_EQ(walked.str(), byPath.str());
    }
}
