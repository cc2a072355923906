// Proofs anchored in time-stamp tokens (RFC 3161), checked by the checker
// alone: each token judged at its genTime against the CA given, and files
// sealed through the real service with a test authority verified with the
// service stopped, and by OpenSSL's own command.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "SealCheckFixtures.h"
#include "core/CryptUtil.h"
#include "sealcheck/FileCheck.h"
#include "sealcheck/ReportWriter.h"
#include "sealcheck/SourceLookups.h"
#include "sealformat/TimeStampToken.h"
#include "support/SealServiceProcess.h"
#include "support/TestSupport.h"
#include "support/TestTimeStampAuthority.h"

namespace fs = std::filesystem;
using nlohmann::json;
using sealcheck::Verdict;
using testsupport::TestTimeStampAuthority;
using namespace sealchecktest;

namespace {

// Checks time-stamp proofs at two levels against a test authority. The first test builds seals in
// memory around tokens from that authority, bends them case by case and calls the checker's
// classes directly, comparing verdict, reason and both report formats. The second goes through the
// real programs: the service seals a tree, is stopped, and then OpenSSL and the checker judge what
// lies on disk. Both need the authority's CA file, because a token is judged against the CA the
// caller names.
constexpr int64_t kDay = 86400;
const std::string kContent = "stamped content";

// Names the token by its SHA-256 and carries its bytes, both from the same argument, so the anchor
// agrees with itself even for a damaged token. Cases that want a mismatch between name and token
// must change a field afterwards.
sealformat::Anchor stampAnchor(const std::vector<unsigned char>& token, uint64_t genTimeMs) {
    sealformat::Anchor anchor{"RFC3161", "test-tsa",
                              sealformat::toHex(sealformat::sha256(token.data(), token.size())), genTimeMs};
    anchor.timeStampToken.assign(token.begin(), token.end());
    return anchor;
}

// One row of the table below: how the authority stamps, what is changed afterwards, and what the
// checker has to say about it.
struct StampCase {
    const char* what;
    TestTimeStampAuthority::Options authority;
    // Changes the proof (its anchor) before the seal is written; may be empty.
    std::function<void(sealformat::Proof&)> tamper;
    // When false, the checker gets an empty path in place of the CA file.
    bool caGiven;
    Verdict verdict;
    const char* text;  // in the reason, or in the note of a verified proof
};

}  // namespace

// Each case runs the full way from stamping through the seal file to the reports, so a verdict is
// tested together with the text a user would read.
TEST(TimeStampCheck, ATokenIsJudgedAtItsTimeAndReportedWithIt) {
    // Taken once, so that the validity periods and stamping times of the cases are measured from
    // the same moment.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    using Answer = TestTimeStampAuthority::Answer;
    using Key = TestTimeStampAuthority::Key;
    // The three times in an authority are start of validity, end of validity and genTime. Valid
    // from day -30 to -10 and stamped at -20 lies inside the period, so the token verifies though
    // the certificate has expired by today. Valid from -10 to +1 and stamped at -20 is too early,
    // and valid from -30 to -20 and stamped at -10 is too late. What counts is the token's time,
    // not the time of the check.
    const std::vector<StampCase> cases = {
        {"valid", {Key::Rsa}, {}, true, Verdict::Verified, ""},
        {"the authority's certificate expired after genTime",
         {Key::Ec, Answer::Good, now - 30 * kDay, now - 10 * kDay, now - 20 * kDay},
         {},
         true,
         Verdict::Verified,
         "the authority's certificate has expired since "},
        {"the certificate not yet valid at genTime",
         {Key::Ec, Answer::Good, now - 10 * kDay, now + kDay, now - 20 * kDay},
         {},
         true,
         Verdict::Failed,
         "was not valid at the token's time"},
        {"the certificate expired at genTime",
         {Key::Ec, Answer::Good, now - 30 * kDay, now - 20 * kDay, now - 10 * kDay},
         {},
         true,
         Verdict::Failed,
         "was not valid at the token's time"},
        {"a token for another value",
         {Key::Rsa},
         [](sealformat::Proof& proof) {
             // The path now leads to the hash of the content's digest followed by that of "x",
             // while the token was issued for the content's digest alone.
             proof.path.push_back({sealformat::StepKind::AppendThenSha256, digestOfText("x")});
         },
         true,
         Verdict::Failed,
         "the token's imprint"},
        {"a bad signature",
         {Key::Rsa},
         [](sealformat::Proof& proof) {
             auto token = proof.anchor->timeStampToken;
             // Flips one bit at the end of the token and then rebuilds the anchor, so its name
             // fits the changed bytes. With the old name, the check for another token could answer
             // first and the signature would not be what is tested.
             token.back() ^= 1;
             *proof.anchor = stampAnchor(token, proof.anchor->insertedIntoBlockchainAt);
         },
         true,
         Verdict::Failed,
         "signature does not verify"},
        {"no critical time-stamping usage",
         {Key::Rsa, Answer::NoCriticalUsage},
         {},
         true,
         Verdict::Failed,
         "lacks the critical time-stamping extended key usage"},
        {"another token than the seal names",
         {Key::Rsa},
         [](sealformat::Proof& proof) { proof.anchor->blockChainId = std::string(64, '0'); },
         true,
         Verdict::Failed,
         "but carries another"},
        {"no CA given", {Key::Rsa}, {}, false, Verdict::NotChecked, "--tsa-ca FILE"},
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the authority and therefore destroyed after it, as the authority works
        // in a subdirectory.
        testsupport::ScratchDir dir;
        fs::create_directories(dir / "tsa");
        TestTimeStampAuthority tsa(dir / "tsa", c.authority);
        const fs::path file = dir / "report.txt";
        testsupport::writeFile(file, kContent);
        // With an empty path, the value to be stamped is the content's own hash.
        sealformat::Proof proof{digestOfText(kContent), {}, std::nullopt};
        const auto token = tsa.stamp(digestOfText(kContent));
        // Read back from the token because several cases leave the stamping time to the authority.
        const uint64_t genTime = sealformat::readTimeStampToken(token).genTimeMillis;
        proof.anchor = stampAnchor(token, genTime);
        // Cases without a change hold an empty std::function, and calling that would throw.
        if (c.tamper) c.tamper(proof);
        testsupport::writeFile(fs::path(file.string() + ".seal"),
                               sealformat::makeIndividualSeal({proof}).dump());

        sealcheck::SourceLookups sources(nullptr, {}, c.caGiven ? tsa.caFile() : fs::path());
        sealcheck::FileCheck check(sources, nullptr);
        const auto result = check.check(file.string());
        // Fatal, because the next line indexes the first proof.
        ASSERT_EQ(result.proofs.size(), 1u);
        const auto& stamp = result.proofs[0];
        EXPECT_EQ(stamp.verdict, c.verdict) << stamp.reason;
        // A verified proof has no reason to give, so its remarks are in the note. The "valid" case
        // looks for an empty text, which find() locates in anything.
        const std::string said = c.verdict == Verdict::Verified ? stamp.note : stamp.reason;
        EXPECT_NE(said.find(c.text), std::string::npos) << said;
        // The common time is a statement about the whole set of proofs, so a proof that failed or
        // was not checked leaves it unset. The remaining checks are about times and don't apply.
        if (c.verdict != Verdict::Verified) {
            EXPECT_FALSE(result.everySourceByMs);
            continue;
        }
        // With a single proof, the time it attests and the time for the file as a whole are the
        // same.
        EXPECT_EQ(stamp.attestedTimeMs, genTime);
        EXPECT_EQ(result.everySourceByMs, genTime);
        std::ostringstream human;
        sealcheck::makeReportWriter(sealcheck::OutputFormat::Human, human)->file(result);
        EXPECT_NE(human.str().find("proof 1: RFC3161 test-tsa, token " + stamp.transaction + ", " +
                                   sealcheck::utcText(genTime) + ": verified"),
                  std::string::npos)
            << human.str();
        EXPECT_NE(
            human.str().find("every source proves the content existed by " + sealcheck::utcText(genTime)),
            std::string::npos)
            << human.str();
        // The same result goes through the other writer, so both formats must agree on the time.
        std::ostringstream lines;
        sealcheck::makeReportWriter(sealcheck::OutputFormat::JsonLines, lines)->file(result);
        const json report = json::parse(lines.str());
        EXPECT_EQ(report["proofs"][0]["time"], sealcheck::isoUtcText(genTime));
        EXPECT_EQ(report["everySourceBy"], sealcheck::isoUtcText(genTime));
    }
}

namespace {

// The service's configuration for one account that anchors in the ledger and at the test
// authority. It holds the SHA-256 of the credential, while the client programs are given the
// credential itself, so both must come from the same preset. The additional braces around the
// authority and the account make each an array with one object.
std::string configWithAuthority(const std::string& apiKey, const std::string& credential,
                                const TestTimeStampAuthority& tsa) {
    const auto digest =
        sealformat::sha256(reinterpret_cast<const uint8_t*>(credential.data()), credential.size());
    return json{
        {"anchorIntervalSeconds", 0.2},
        {"timeStampAuthorities", {{{"name", "test-tsa"}, {"url", tsa.url()}, {"caFile", tsa.caFile()}}}},
        {"accounts",
         {{{"name", "stamped"},
           {"apiKey", apiKey},
           {"credentialSha256", sealformat::toHex(digest)},
           {"sourcesOfTruth", {"devledger", "rfc3161"}}}}}}
        .dump();
}

}  // namespace

// A tree sealed through the service with the ledger and a test authority:
// the token extracted from a seal passes `openssl ts -verify` for the value
// its path reaches, the service verifies the seal, and the checker verifies
// every file with the service stopped (the ledger by its file, the token by
// the CA; with --offline the token alone).
TEST(TimeStampCheck, ATreeSealedWithAnAuthorityVerifiesWithoutTheService) {
    // RSA and EC signatures are each taken through the whole chain of programs.
    for (const auto key : {TestTimeStampAuthority::Key::Rsa, TestTimeStampAuthority::Key::Ec}) {
        SCOPED_TRACE(key == TestTimeStampAuthority::Key::Rsa ? "RSA" : "EC");
        testsupport::ScratchDir work;
        fs::create_directories(work / "tsa");
        // Must outlive the service, which fetches its tokens from this authority's URL.
        TestTimeStampAuthority tsa(work / "tsa", {key});
        const fs::path vault = work / "vault";
        testsupport::writeFile(vault / "a.txt", "first file");
        testsupport::writeFile(vault / "sub" / "b.txt", "second file");

        std::ifstream presetsFile(fs::path(QV_SOURCE_DIR) / "config" / "presets.json");
        const json preset = json::parse(presetsFile).at("presets").at(0);
        const std::string apiKey = preset.at("apiKey"), credential = preset.at("apiCredential");
        // Written before the service starts, since its path is among the arguments.
        testsupport::writeFile(work / "config.json", configWithAuthority(apiKey, credential, tsa));
        auto [service, port] =
            testsupport::startServerProcess({"--port", "0", "--data-dir", (work / "data").string(),
                                             "--config", (work / "config.json").string()},
                                            work / "server.log");
        // The login shared by the console, which seals, and the program that verifies through the
        // service.
        const std::vector<std::string> serviceArgs = {
            "--server",        "http://127.0.0.1:" + std::to_string(port) + "/platform",
            "--apiKey",        apiKey,
            "--apiCredential", credential};
        std::vector<std::string> sealArgs = serviceArgs;
        sealArgs.insert(sealArgs.end(), {"--sealDirectory", vault.string(), "--reportScanResult"});
        int status = -1;
        // Any non-zero exit counts as not finished yet and is tried again, with up to 100 runs and
        // a pause of 200 ms between them.
        for (int run = 0; run < 100 && status != 0; ++run) {
            status = testsupport::runProgram(testsupport::binPath("quorvantis-cli"), sealArgs).exitStatus;
            if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Fatal, because the steps below read the seals that a successful run leaves behind.
        ASSERT_EQ(status, 0);

        // The service verifies the seal with its time-stamp proof.
        std::vector<std::string> verifyArgs = serviceArgs;
        verifyArgs.push_back("a.txt");
        const auto verified =
            testsupport::runProgram(testsupport::binPath("quorvantis-sealdir"), verifyArgs, "", vault);
        EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
        // Stopped only after its own verification. From here on, the seals, the ledger file and
        // the CA have to suffice.
        service->signal(SIGTERM);
        service->wait();

        // The referee: the token of a.txt's seal, by OpenSSL, as the seal format page tells a user.
        std::ifstream sealFile(vault / "a.txt.seal");
        const json seal = json::parse(sealFile);
        ASSERT_EQ(seal["proofs"].size(), 2u);
        // The account lists the ledger first and the authority second, and the proofs are expected
        // in that order. The assertion below confirms it before the token is read.
        const json& operations = seal["proofs"][1]["operations"];
        ASSERT_EQ(operations.back()["blockchainGeneralName"], "RFC3161");
        // The seal stores the token as base64 text, while OpenSSL reads the binary form from a
        // file.
        const auto token = CryptUtil::base64Decode(operations.back()["timeStampToken"].get<std::string>());
        testsupport::writeFile(work / "token.der", std::string(token.begin(), token.end()));
        // The digest is the operation before the anchor, the value the path reaches. -token_in
        // tells OpenSSL that the file holds a bare token and not a whole time-stamp response.
        const auto referee = testsupport::runProgram(
            "/usr/bin/openssl",
            {"ts", "-verify", "-digest", operations[operations.size() - 2]["hash"], "-in",
             (work / "token.der").string(), "-token_in", "-CAfile", tsa.caFile().string()});
        EXPECT_EQ(referee.exitStatus, 0) << referee.out << referee.err;
        EXPECT_NE(referee.out.find("Verification: OK"), std::string::npos) << referee.out;

        const std::vector<std::string> files = {(vault / "a.txt").string(),
                                                (vault / "sub" / "b.txt").string()};
        // Each source gets its own evidence: the ledger file for the first proof, the CA for the
        // second. No Ethereum node is named, as the account doesn't anchor there.
        std::vector<std::string> checkArgs = {"--json", "--ledger",
                                              (work / "data" / "devledger.jsonl").string(), "--tsa-ca",
                                              tsa.caFile().string()};
        checkArgs.insert(checkArgs.end(), files.begin(), files.end());
        const auto checked = testsupport::runProgram(testsupport::binPath("quorvantis-sealcheck"), checkArgs);
        EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
        std::istringstream lines(checked.out);
        size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            const json report = json::parse(line);
            EXPECT_EQ(report["status"], "verified") << line;
            ASSERT_EQ(report["proofs"].size(), 2u);
            EXPECT_EQ(report["proofs"][1]["source"], "RFC3161");
            EXPECT_EQ(report["proofs"][1]["status"], "verified");
            // The common time needs both proofs verified, so its presence shows that the ledger
            // and the token were each accepted.
            EXPECT_TRUE(report.contains("everySourceBy")) << line;
        }
        // Guards against output with too few lines, for which the loop would find nothing to
        // object to.
        EXPECT_EQ(count, files.size());

        // With nothing but the CA (no ledger file, no network), the token still proves its part.
        const auto offline =
            testsupport::runProgram(testsupport::binPath("quorvantis-sealcheck"),
                                    {"--offline", "--json", "--tsa-ca", tsa.caFile().string(), files[0]});
        // One file gives one line, so the output parses as a whole. The exit status is not looked
        // at, because the ledger proof has no ledger file to be checked against here; the token's
        // own entry is what counts.
        const json report = json::parse(offline.out);
        EXPECT_EQ(report["proofs"][1]["status"], "verified") << offline.out;
        EXPECT_EQ(report["proofs"][1]["offline"], true);
    }
}
