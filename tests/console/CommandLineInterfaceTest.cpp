/*
 * Runs the built command line programs as child processes and compares their exit status, both
 * output streams and the requests that a fake service recorded. The fixture gives each test its
 * own service, configuration directory and working directory. A test sets up the service's replies
 * first, then runs the program, and looks at the recorded requests last. Recorded requests add up
 * over the runs of one test, so tests with several runs have to allow for earlier ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/Util.h"
#include "support/EnvironmentVariable.h"
#include "support/FakeSealService.h"
#include "support/TestSupport.h"

using testsupport::FakeSealService;
using testsupport::jsonReply;
using testsupport::Reply;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::sha256HexOf;
using testsupport::writeFile;
using Form = std::vector<std::pair<std::string, std::string>>;

namespace {

const std::string kHash1 = std::string(64, 'a');
// The upper-case F shows whether a hash is sent as typed or in the program's own spelling. With
// the 62 letters before it, the text has 64 digits like kHash1.
const std::string kHash2 = std::string(62, 'b') + "0F";

// Runs the real executable with a private configuration directory whose
// first preset points at the fake service, in a scratch working directory.
class CommandLineInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file can only be written here because it contains the address of the running fake
        // service. The "examples" entry has other keys, so using it instead of the first preset
        // would show up in the X-ApiKey header.
        writeFile(config / "quorvantis/presets.json", R"({"presets": [{"name": "Local", "serverURL": ")" +
                                                          service.url() + R"(", "apiKey": "presetKey",
            "apiCredential": "presetCredential"}], "examples": {"name": "E", "serverURL": "http://examples.invalid",
            "apiKey": "exampleKey", "apiCredential": "exampleCredential"}})");
    }

    // An inherited value would take precedence over the one passed below.
    testsupport::EnvironmentVariable noConfigHome{"XDG_CONFIG_HOME", std::nullopt};

    RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& program = "quorvantis-cli") {
        // The variable points the program at the scratch configuration, so the presets of whoever
        // runs the tests play no part. Relative file names in the arguments are resolved in the
        // scratch working directory.
        return testsupport::runProgram(testsupport::binPath(program), args, input, work.path(),
                                       {"XDG_CONFIG_HOME=" + config.path().string()});
    }

    // The service settings for the fake service.
    std::vector<std::string> withService(std::vector<std::string> args) {
        // The settings go in front, so a test's own arguments keep their order and stay last on
        // the command line.
        args.insert(args.begin(), {"--server", service.url(), "--apiKey", "k", "--apiCredential", "c"});
        return args;
    }

    FakeSealService service;
    ScratchDir config;
    ScratchDir work;
};

bool startsWithUsage(const std::string& out) {
    // Comparing with position 0 demands that the usage opens the output. Its first line is the
    // path under which the program was started.
    return out.find(testsupport::binPath("quorvantis-cli").string() + ":\n  General options:\n") == 0;
}

struct ParseCase {
    std::vector<std::string> args;
    int status;
    std::string err;  // exact standard error
    bool usage;       // the usage text is on standard output
};

// These runs all end before the service is called: they print the usage or fail while reading and
// checking the arguments.
TEST_F(CommandLineInterfaceTest, ParsingOutcomes) {
    // Arguments are read from left to right and the first failure ends the run, so an unreadable
    // file before --help wins, while an unknown option after --help is still reported. Unknown
    // options bring the usage along; the other errors do not. The debug pair alone counts as no
    // arguments and gives the usage, but next to --help it is an unknown option. For --comment, "
    // +1x" is read as 1 and skips "x", -3 skips nothing, and 9 stops at the end of the list. In
    // "[{]" the bad byte is the third, counted from 1.
    const std::vector<ParseCase> cases = {
        {{}, 0, "", true},
        {{"-NSDocumentRevisionsDebugMode", "YES"}, 0, "", true},
        {{"-NSDocumentRevisionsDebugMode", "YES", "--help"},
         1,
         "Error: Unknown command line option -NSDocumentRevisionsDebugMode.\n",
         true},
        {{"--help"}, 0, "", true},
        {{"-h", "--verbose"}, 0, "", true},
        {{"--registerFile", "missing.txt", "--help"},
         1,
         "Error: hashFile: Cannot read file missing.txt .\n",
         false},
        {{"--help", "--foo"}, 1, "Error: Unknown command line option --foo.\n", true},
        {{"--server"}, 1, "Error: Unknown command line option --server.\n", true},
        {{"--verbose"}, 1, "Error: Missing server.\n", false},
        {{"--server", "s"}, 1, "Error: Missing apiKey.\n", false},
        {{"--server", "s", "--apiKey", "k"}, 1, "Error: Missing apiCredential.\n", false},
        {{"--registerFile", "f", "--help", "--server"}, 1, "Error: hashFile: Cannot read file f .\n", false},
        {{"--server", "s", "--apiKey", "k", "--apiCredential", "c"},
         1,
         "Error: Missing mode of operation. You might want to try option '--help'.\n",
         false},
        {{"--registerHashes", "abc", "--help"},
         1,
         "Error: Hexadecimal text representing bytes has an odd number of characters.\n",
         false},
        {{"--verifyHashes", "0g"}, 1, "Error: Non-hexadecimal digit g encountered.\n", false},
        {{"--verifySeals", R"({"seal":1})"},
         1,
         "Error: Seals need to be a JSON array, not just a single JSON object. You might want to surround "
         "your seal "
         "with square brackets.\n",
         false},
        {{"--verifySeals", "[{]"},
         1,
         "Error: The value of --verifySeals is not valid JSON (error at byte 3).\n",
         false},
        {{"--verifySeals", std::string(600, '[') + std::string(600, ']')},
         1,
         "Error: The value of --verifySeals is nested more than 512 levels deep.\n",
         false},
        {{"--comment", "abc"},
         1,
         "Error: The value of --comment must be the number of arguments to skip, not 'abc'.\n",
         false},
        {{"--comment", "99999999999"},
         1,
         "Error: The value of --comment must be the number of arguments to skip, not '99999999999'.\n",
         false},
        {{"--comment", "2", "x", "y", "--help"}, 0, "", true},
        {{"--comment", " +1x", "x", "--help"}, 0, "", true},
        {{"--comment", "-3", "--help"}, 0, "", true},
        {{"--comment", "9", "x"}, 1, "Error: Missing server.\n", false},
        {{"x", "--mimicSealDirectoryAppForDebugging"}, 1, "Error: Unknown command line option x.\n", true},
        {{"--registerFile", "f", "--server", "s"}, 1, "Error: hashFile: Cannot read file f .\n", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // No input is passed, and the same fixture serves all the cases.
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(startsWithUsage(result.out), c.usage) << result.out;
    }
    // One check after the loop is enough, because a request from any of the runs would still be on
    // record.
    EXPECT_TRUE(service.requests().empty());
}

// Only the absence of certain messages is checked, not the exit status, because the outcome also
// depends on whether the build can seal directories.
TEST_F(CommandLineInterfaceTest, SealingSettingsFallBackToTheFirstPreset) {
    // Whether or not this build can seal directories, the settings are complete.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--sealDirectory", work.path().string()},
                                                                  {"--mimicSealDirectoryAppForDebugging"}}) {
        SCOPED_TRACE(args.front());
        RunResult result = run(args);
        EXPECT_EQ(result.err.find("Missing"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Unknown command line option"), std::string::npos) << result.err;
    }
    // The sealing program takes a plain word as a file to verify, so "one.txt" must not be
    // reported as an unknown option.
    RunResult sealdir = run({"one.txt", "--verbose"}, "", "quorvantis-sealdir");
    EXPECT_EQ(sealdir.err.find("Unknown command line option"), std::string::npos) << sealdir.err;
    // The number of requests is left open; those that were made must carry the preset's key and
    // credential, joined by a space.
    for (const auto& request : service.requests())
        EXPECT_EQ(request.header("X-ApiKey"), "presetKey presetCredential");
}

TEST_F(CommandLineInterfaceTest, RegistrationKeepsCommandLineOrderInBulkMode) {
    writeFile(work / "a.txt", "first file");
    writeFile(work / "b.txt", "second file");
    // The member ids run from B.1 to B.4, one for each of the four hashes registered below.
    service.enqueue(jsonReply(R"({"bulkSeal":{"retrievalId":"R","memberRetrievalIdFrom":"B.1",
                                  "memberRetrievalIdTo":"B.4"}})"));
    // The two files enclose the typed hashes, so grouping files and hashes separately would change
    // the order. The second --lookupInfos replaces the first, which is why only "z" is expected.
    RunResult result =
        run(withService({"--registerFile", "a.txt", "--registerHashes", kHash1 + "," + kHash2,
                         "--registerFile", "b.txt", "--lookupInfos", "a,b", "--lookupInfos", "z"}));

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    auto requests = service.requests();
    // Stops the test here if the count is wrong, since the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/platform/API/v8/register");
    // The file hashes are computed from the contents written above. The second typed hash goes
    // through bytes and back to get the spelling that the program sends; the first already has it.
    std::string hashes = sha256HexOf("first file") + "," + kHash1 + "," + Util::toHex(Util::fromHex(kHash2)) +
                         "," + sha256HexOf("second file");
    EXPECT_EQ(requests[0].form(), (Form{{"hashes", hashes}, {"lookupInfos", "z"}, {"mode", "bulkSeal"}}));
    EXPECT_EQ(requests[0].header("X-ApiKey"), "k c");
    EXPECT_TRUE(Util::startsWith(requests[0].userAgent, "com.quorvantis.vellumstamp.apps-c.cli-01"))
        << requests[0].userAgent;
    // After "cli-" come 66 characters: the "01" checked above and 64 more, whose value the test
    // leaves open.
    EXPECT_EQ(requests[0].userAgent.size(),
              std::string("com.quorvantis.vellumstamp.apps-c.cli-").size() + 66);
}

TEST_F(CommandLineInterfaceTest, RegisterFileDashReadsStandardInput) {
    service.enqueue(jsonReply(R"({"bulkSeal":{"retrievalId":"R","memberRetrievalIdFrom":"B.1",
                                  "memberRetrievalIdTo":"B.1"}})"));
    // More than 65536 bytes, so a reader that takes blocks of up to 64 KiB needs more than one to
    // get the right hash.
    std::string input(70000, 'x');
    RunResult result = run(withService({"--verbose", "--registerFile", "-"}), input);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The hashes are the first form field. If no request was made, at() throws and the test fails
    // instead of reading past the end.
    EXPECT_EQ(service.requests().at(0).form().at(0).second, sha256HexOf(input));
    // When the first and last member ids are equal, one id is printed.
    EXPECT_NE(result.out.find("retrievalIds: B.1\n"), std::string::npos) << result.out;
}

TEST_F(CommandLineInterfaceTest, OnlyTheFirstRequestedActionRuns) {
    service.enqueue(jsonReply(R"({"bulkSeal":{"retrievalId":"R","memberRetrievalIdFrom":"B.1",
                                  "memberRetrievalIdTo":"B.1"}})"));
    // Registration is named last and still is the action that runs, so the position on the command
    // line does not decide. One reply is queued, and one request is expected.
    RunResult result = run(withService(
        {"--getSeals", "r1", "--sealDirectory", ".", "--verifyHashes", kHash1, "--registerHashes", kHash1}));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/platform/API/v8/register");
}

TEST_F(CommandLineInterfaceTest, AnOptionValueIsTakenWhateverItLooksLike) {
    // "--verbose" stands where the server address belongs and is taken as that address. The run
    // therefore gets past the argument checks and fails in the transfer.
    RunResult result =
        run({"--server", "--verbose", "--apiKey", "k", "--apiCredential", "c", "--getSeals", "r"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(Util::startsWith(result.err, "Error: APICaller.curl_easy_perform() failed: ")) << result.err;
    EXPECT_EQ(result.out, "");  // verbose stayed off
}

TEST_F(CommandLineInterfaceTest, SealRetrievalPrintsOnlyWhenVerbose) {
    // One document has a seal and the other does not; the run succeeds all the same.
    const std::string answer = R"({"bulkSeals":[],"documents":[{"seal":{"s":1}},{}]})";
    // The fallback serves both runs below with the same reply. It refers to answer, which lives
    // until the end of the test.
    service.setFallback([&](const testsupport::RecordedRequest&) { return jsonReply(answer); });

    RunResult quiet = run(withService({"--getSeals", "r1,r2"}));
    EXPECT_EQ(quiet.exitStatus, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    // Index 0 is the request of the quiet run; the verbose run comes after it.
    EXPECT_EQ(service.requests().at(0).form(), (Form{{"retrievalIds", "r1,r2"}}));
    EXPECT_EQ(service.requests().at(0).path, "/platform/API/v8/getseal");

    RunResult verbose = run(withService({"--verbose", "--getSeals", "r1,r2"}));
    EXPECT_EQ(verbose.exitStatus, 0) << verbose.err;
    // The trace shows the body as sent, with the comma encoded as %2C, whereas form() above gives
    // the decoded value.
    EXPECT_TRUE(Util::startsWith(verbose.out, "POST body: retrievalIds=r1%2Cr2\nCurl version: "))
        << verbose.out;
    EXPECT_NE(verbose.out.find(answer + "\n"), std::string::npos) << verbose.out;
    EXPECT_EQ(verbose.err.find("k c"), std::string::npos);  // the trace hides the credential
}

TEST_F(CommandLineInterfaceTest, HashVerificationOutcomes) {
    struct Case {
        std::vector<std::string> args;
        std::string answer;  // empty: no request may be made
        int status;
        std::string out, err;
    };
    const std::string seals = R"([{"a":1},{"b":2}])";
    // Unequal numbers of hashes and seals, 2 to 1 or 1 to 0, are caught before anything is sent.
    // After the answer, a single false result fails the run, and so does a list shorter than the
    // hashes. An answer without the list gets an error of its own, distinct from an empty list.
    const std::vector<Case> cases = {
        {{"--verifyHashes", kHash1 + "," + kHash2, "--verifySeals", R"([{"a":1}])"},
         "",
         1,
         "",
         "Error: Number of seals to verify must equals number of hashes to compare to.\n"},
        {{"--verifySeals", "[]", "--verifyHashes", kHash1},
         "",
         1,
         "",
         "Error: Number of seals to verify must equals number of hashes to compare to.\n"},
        {{"--verifyHashes", kHash1 + "," + kHash2, "--verifySeals", seals},
         R"({"verificationResults":[{"verified":true},{"verified":false}]})",
         1,
         "",
         "Error: Not all hashed could be verified.\n"},
        {{"--verifyHashes", kHash1 + "," + kHash2, "--verifySeals", seals},
         R"({"verificationResults":[{"verified":true},{"verified":true}]})",
         0,
         "",
         ""},
        {{"--verifyHashes", kHash1, "--verifySeals", "[{}]"},
         R"({"verificationResults":[]})",
         1,
         "",
         "Error: Number of verification results does not equal number of hashes to compare.\n"},
        {{"--verifyHashes", kHash1, "--verifySeals", "[{}]"},
         R"({"results":[]})",
         1,
         "",
         "Error: The answer to the service operation \"verifyseal\" lacks the member "
         "\"verificationResults\".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Requests add up over the cases, so each case is judged by the difference: 0 without an
        // answer, 1 with one.
        std::size_t before = service.requests().size();
        // A reply is queued only for a case that sends a request, so none is left over for the
        // next case.
        if (!c.answer.empty()) service.enqueue(jsonReply(c.answer));
        RunResult result = run(withService(c.args));
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(service.requests().size(), before + (c.answer.empty() ? 0 : 1));
    }
    // Seals from several --verifySeals options are sent together, in order.
    EXPECT_EQ(service.requests().at(0).form().at(0), (std::pair<std::string, std::string>{"seals", seals}));
}

TEST_F(CommandLineInterfaceTest, VerboseVerificationConfirmsSuccess) {
    service.enqueue(jsonReply(R"({"verificationResults":[{"verified":true},{"verified":true}]})"));
    // Each hash option is followed by a seal option, and the repeated options add to their lists:
    // two hashes against two seals.
    RunResult result = run(withService({"--verbose", "--verifyHashes", kHash1, "--verifySeals", "[{}]",
                                        "--verifyHashes", kHash2, "--verifySeals", "[{}]"}));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Only the end is compared, because the verbose trace comes before the confirmation.
    EXPECT_TRUE(Util::endsWith(result.out, "All hashes have been successfully verified.\n")) << result.out;
    EXPECT_EQ(service.requests().at(0).form().at(1).second,
              kHash1 + "," + Util::toHex(Util::fromHex(kHash2)));
}

TEST_F(CommandLineInterfaceTest, ServiceFailuresEndWithStatusOne) {
    struct Case {
        Reply reply;
        std::string err;  // how standard error begins
        std::size_t lines;
    };
    // An empty body gives "gave no reason", while the "error" member of a JSON body is quoted
    // after the status. For the text that is not JSON only the prefix is fixed, so the parser's
    // wording may vary. The byte 0xff cannot occur in UTF-8, so that reply fails in the text
    // conversion.
    const std::vector<Case> cases = {
        // An error status gets a second line: where, and the service's own words.
        {Reply{500, "", ""},
         "Error: Unexpected response code 500.\nThe sealing service at " + service.url() +
             "/API/v8/getseal answered 500 and gave no reason.\n",
         2},
        {Reply{503, R"({"error":"Anchoring is paused."})", ""},
         "Error: Unexpected response code 503.\nThe sealing service at " + service.url() +
             "/API/v8/getseal answered 503: Anchoring is paused.\n",
         2},
        {jsonReply("not json"), "Error: ", 1},
        {jsonReply("\"\xff\""), "Error: wstring_convert: from_bytes error\n", 1},
        {jsonReply("{}"),
         "Error: The answer to the service operation \"getseal\" lacks the member \"documents\".\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        service.enqueue(c.reply);
        RunResult result = run(withService({"--getSeals", "r"}));
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_TRUE(Util::startsWith(result.err, c.err)) << result.err;
        // The prefix check above ignores whatever follows, so counting line ends is what notices
        // an extra line.
        EXPECT_EQ(static_cast<std::size_t>(std::count(result.err.begin(), result.err.end(), '\n')), c.lines);
    }
}

}  // namespace
