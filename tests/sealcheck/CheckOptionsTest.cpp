/*
 * Checks how command-line arguments and a settings file become a CheckOptions, and how mistakes in
 * either are reported. parseCommandLine runs first and applySettings then fills in what was left
 * open; both refuse bad input with a UsageError. One test runs the same arguments through
 * runSealCheck and through the installed program, so that output and exit status are compared on
 * both routes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "sealcheck/CheckOptions.h"
#include "sealcheck/SealCheckProgram.h"
#include "support/TestSupport.h"

using sealcheck::CheckOptions;
using sealcheck::UsageError;

TEST(CheckOptions, ParsesOptionsInBothFormsAroundThePaths) {
    // Mixes "--name value" with "--name=value" and puts paths between the options. After "--"
    // everything is a path, so "--odd-name" is kept as a file name instead of being refused as an
    // unknown option.
    const CheckOptions options = sealcheck::parseCommandLine(
        {"a.txt", "--ethereum-rpc", "http://127.0.0.1:8545", "--ledger=/data/devledger.jsonl", "--json",
         "--public-key", "key.pem", "--hash", "dir", "--", "--odd-name"});
    EXPECT_EQ(options.paths, (std::vector<std::string>{"a.txt", "dir", "--odd-name"}));
    EXPECT_EQ(options.ethereumRpc, "http://127.0.0.1:8545");
    EXPECT_EQ(options.ledger, "/data/devledger.jsonl");
    EXPECT_EQ(options.publicKey, "key.pem");
    EXPECT_TRUE(options.json);
    EXPECT_TRUE(options.hash);
    EXPECT_FALSE(options.seal);
    EXPECT_EQ(sealcheck::parseCommandLine({"--seal", "a.previous.1.seal", "old/a"}).seal,
              "a.previous.1.seal");
    EXPECT_TRUE(sealcheck::parseCommandLine({"--help"}).help);
    EXPECT_EQ(sealcheck::parseCommandLine({"--save-evidence", "d"}).mode, sealcheck::RunMode::SaveEvidence);
    EXPECT_EQ(sealcheck::parseCommandLine({"d", "--export-ots"}).mode, sealcheck::RunMode::ExportOts);
    // --offline sets its own flag and leaves the mode at Check, unlike --save-evidence and
    // --export-ots, which select another mode.
    const CheckOptions offline = sealcheck::parseCommandLine({"--offline", "a"});
    EXPECT_TRUE(offline.offline);
    EXPECT_EQ(offline.mode, sealcheck::RunMode::Check);
}

TEST(CheckOptions, RefusesWhatCannotBeMeant) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each message is the full text or a distinctive part of it. An empty value, as in
    // "--ledger=", counts as a missing one, and naming --offline twice is refused like two
    // different modes.
    const std::vector<Case> cases = {
        {{}, "Name at least one file or directory to check."},
        {{"--json"}, "Name at least one file or directory to check."},
        {{"--bogus", "a"}, "Unknown option --bogus."},
        {{"a", "--ledger"}, "The option --ledger needs a value."},
        {{"a", "--ledger="}, "The option --ledger needs a value."},
        {{"a", "--json=yes"}, "The option --json takes no value."},
        {{"a", "-x"}, "Unknown option -x."},
        {{"a", "--ethereum-rpc", "file:///etc/passwd"},
         "The value of the option --ethereum-rpc is not valid. A node address is an http:// or https:// "
         "URL."},
        {{"--seal", "s.seal", "a", "b"}, "--seal checks exactly one file"},
        {{"--save-evidence", "--offline", "a"}, "exclude each other"},
        {{"--export-ots", "--save-evidence", "a"}, "exclude each other"},
        {{"--offline", "--offline", "a"}, "exclude each other"},
        {{"--export-ots", "--hash", "a"}, "belong to the check"},
        {{"--offline", "--seal", "s.seal", "a"}, "belong to the check that asks the sources"},
    };
    for (const Case& c : cases) {
        try {
            sealcheck::parseCommandLine(c.args);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// In-process and as the real program: what cannot be used ends the run
// with status 3 and two lines, before anything is checked.
TEST(CheckOptions, UsageErrorsEndWithStatusThreeAndTwoLines) {
    testsupport::ScratchDir dir;
    // A path in a fresh scratch directory where no file was written, so reading the key must fail.
    const std::string key = (dir / "missing.pem").string();
    const struct {
        std::vector<std::string> args;
        std::string firstLine;  // after "quorvantis-sealcheck: "
    } cases[] = {
        {{"--bogus", "a"}, "Unknown option --bogus."},
        {{"--json"}, "Name at least one file or directory to check."},
        {{"--public-key", key, "a"}, ""},  // the key file's own message
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        // The streams are passed in, so the in-process run can be compared with what the real
        // program prints.
        EXPECT_EQ(sealcheck::runSealCheck(c.args, out, err), sealcheck::kUsageError);
        const auto program = testsupport::runProgram(testsupport::binPath("quorvantis-sealcheck"), c.args);
        // The number is written out here because scripts see the 3 and not the constant.
        EXPECT_EQ(program.exitStatus, 3);
        EXPECT_EQ(program.err, err.str());
        EXPECT_EQ(out.str() + program.out, "");
        const std::string text = err.str();
        // rfind with position 0 matches only at the very start. For the key file's case firstLine
        // is empty, so just the program's prefix is required there.
        EXPECT_EQ(text.rfind("quorvantis-sealcheck: " + c.firstLine, 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(".\nRun quorvantis-sealcheck --help for the options.\n")) << text;
        // Exactly two line ends: a message from a lower layer must not bring line breaks of its
        // own into the report.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    }
    std::ostringstream out, err;
    // Asking for help is not an error: it needs no path, ends with the status for success and
    // prints to out.
    EXPECT_EQ(sealcheck::runSealCheck({"-h"}, out, err), sealcheck::kAllVerified);
    EXPECT_EQ(out.str(), sealcheck::usageText());
    EXPECT_NE(out.str().find("\n  --seal SEALFILE "), std::string::npos) << out.str();
}

TEST(CheckOptions, SettingsFillWhatTheCommandLineLeavesOpen) {
    testsupport::ScratchDir dir;
    const auto file = dir / "sealcheck.json";
    testsupport::writeFile(
        file, R"({"ethereumRpc":"https://node.example","ledger":"/l.jsonl","publicKey":"k.der"})");
    // The ledger is named both here and in the settings file, and the command line has to win; the
    // other two values come from the file.
    CheckOptions options = sealcheck::parseCommandLine({"a", "--ledger", "/mine.jsonl"});
    sealcheck::applySettings(options, file);
    EXPECT_EQ(options.ethereumRpc, "https://node.example");
    EXPECT_EQ(options.ledger, "/mine.jsonl");
    EXPECT_EQ(options.publicKey, "k.der");

    CheckOptions untouched = sealcheck::parseCommandLine({"a"});
    // A settings file that does not exist is no error and leaves the options as they were.
    sealcheck::applySettings(untouched, dir / "missing.json");
    EXPECT_FALSE(untouched.ethereumRpc);

    // Wrong in different ways: not an object, a URL scheme that is refused on the command line
    // too, values of the wrong type, a name that is not a setting, and text that is not JSON.
    for (const char* bad : {"[1]", "{\"ethereumRpc\":\"ftp://x\"}", "{\"ledger\":3}", "{\"nodes\":\"x\"}",
                            "{\"ledger\":{\"a\":1}}", "not json"}) {
        testsupport::writeFile(file, bad);
        // Parsed anew each round, so that nothing a refused file may have set carries over to the
        // next.
        CheckOptions fresh = sealcheck::parseCommandLine({"a"});
        try {
            sealcheck::applySettings(fresh, file);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const UsageError& error) {
            // The message must name the settings file, since the user did not type its path on
            // this command line.
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
        }
    }
}
