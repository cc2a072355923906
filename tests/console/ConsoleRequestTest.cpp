// The console's command line read in-process: the request record each
// argument list yields, and the first failure of a bad one.
#include <gtest/gtest.h>

#include <functional>

#include "console/ConsoleRequest.h"
#include "support/TestSupport.h"

using testsupport::messageOf;
using Hashes = std::list<std::vector<uint8_t>>;

namespace {

// Hashing "a" gives {0xaa}, and so on; "missing" cannot be read.
const ConsoleRequestSources kSources{
    [](const std::string& file) {
        // The text is the one a test below expects, which shows that a hashing failure passes
        // through the reader unchanged.
        if (file == "missing") throw ProcessingException("hashFile: Cannot read file missing .");
        return std::vector<uint8_t>{static_cast<uint8_t>(file.at(0) == 'a' ? 0xaa : 0xbb)};
    },
    [] {
        // These values differ from those in kService, so a check can tell whether a setting came
        // from the preset or from the command line.
        return APIConfiguration{"Preset", "https://preset.invalid", "presetKey", "presetCredential"};
    }};

ConsoleRequest read(std::vector<std::string> args) {
    // The reader expects the program name first and chooses its mode by it, so the name is added
    // to the local copy of the arguments.
    args.insert(args.begin(), "/usr/bin/quorvantis-cli");
    return readConsoleRequest(args, kSources);
}

const std::vector<std::string> kService = {"--server", "s", "--apiKey", "k", "--apiCredential", "c"};

std::vector<std::string> withService(std::vector<std::string> args) {
    // The settings go to the end here, so they override the same option given earlier in a case.
    args.insert(args.end(), kService.begin(), kService.end());
    return args;
}

TEST(ConsoleRequestTest, EachArgumentListYieldsItsRequest) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const ConsoleRequest&)> check;
    } cases[] = {
        {"no arguments want the usage",
         {},
         [](const ConsoleRequest& r) {
             // An empty argument list asks for the usage and is not a failure, and the server is
             // not filled in from the preset.
             EXPECT_TRUE(r.usageWanted);
             EXPECT_FALSE(r.serverURL);
         }},
        {"help wins over missing settings",
         {"--verbose", "-h"},
         [](const ConsoleRequest& r) { EXPECT_TRUE(r.usageWanted); }},
        {"hashes keep command-line order",
         withService({"--registerFile", "a", "--registerHashes", "01,", "--registerFile", "b"}),
         [](const ConsoleRequest& r) {
             // The trailing comma in "01," yields a second, empty hash. File hashes take their
             // place among the typed ones: aa, 01, empty, bb.
             EXPECT_EQ(r.hashesToRegister, (Hashes{{0xaa}, {0x01}, {}, {0xbb}}));
             EXPECT_FALSE(r.usageWanted);
         }},
        {"a value is taken whatever it looks like", withService({"--server", "--verbose"}),
         [](const ConsoleRequest& r) {
             // The first --server swallows "--verbose" as its value, so the flag stays off.
             EXPECT_EQ(r.serverURL, "s");  // the later --server wins
             EXPECT_FALSE(r.verbose);
         }},
        {"the value of an option may look like an option",
         {"--apiKey", "k", "--apiCredential", "c", "--server", "--verbose"},
         [](const ConsoleRequest& r) {
             // No later --server follows in this list, so the odd value stays.
             EXPECT_EQ(r.serverURL, "--verbose");
             EXPECT_FALSE(r.verbose);
         }},
        {"lookup infos are replaced as a whole",
         withService({"--registerHashes", "01", "--lookupInfos", "a,b", "--lookupInfos", "z"}),
         [](const ConsoleRequest& r) { EXPECT_EQ(r.lookupInfos, (std::list<std::string>{"z"})); }},
        {"retrieval and verification lists",
         withService({"--getSeals", "A,B", "--verifyHashes", "0a", "--verifySeals", "[{},[]]",
                      "--verifySeals", "[]", "--callback", "cb"}),
         [](const ConsoleRequest& r) {
             EXPECT_EQ(r.retrievalIds, (std::list<std::string>{"A", "B"}));
             EXPECT_EQ(r.hashesToVerify, (Hashes{{0x0a}}));
             // The first array contributes its two elements and the empty one adds nothing. An
             // element need not be an object.
             EXPECT_EQ(r.sealsToVerify.size(), 2u);
             EXPECT_EQ(r.callback, "cb");
         }},
        {"comment skips its count", withService({"--comment", "2", "x", "y", "--verbose"}),
         [](const ConsoleRequest& r) { EXPECT_TRUE(r.verbose); }},
        {"comment skips nothing for a negative count", withService({"--comment", "-3", "--verbose"}),
         [](const ConsoleRequest& r) { EXPECT_TRUE(r.verbose); }},
        {"comment skipping stops at the end",
         {"--server", "s", "--apiKey", "k", "--apiCredential", "c", "--comment", "9", "x"},
         [](const ConsoleRequest& r) { EXPECT_FALSE(r.usageWanted); }},
        {"sealing a directory falls back to the first preset",
         {"--sealDirectory", "d", "--apiKey", "mine", "--reportScanResult"},
         [](const ConsoleRequest& r) {
             // The preset fills in only what is missing: the key from the command line is kept,
             // while the server and the credential come from the preset.
             EXPECT_EQ(r.sealDirectory, "d");
             EXPECT_EQ(r.serverURL, "https://preset.invalid");
             EXPECT_EQ(r.apiKey, "mine");
             EXPECT_EQ(r.apiCredential, "presetCredential");
             EXPECT_TRUE(r.reportScanResult);
         }},
        {"mimicking the sealing program makes later arguments files",
         {"--mimicSealDirectoryAppForDebugging", "x", "y"},
         [](const ConsoleRequest& r) {
             // The option changes how the words after it are read, so "x" and "y" become files to
             // verify. Because files are named, no directory is set.
             EXPECT_TRUE(r.directorySealingMode);
             EXPECT_EQ(r.filesToVerify, (std::list<std::string>{"x", "y"}));
             EXPECT_FALSE(r.sealDirectory);
             EXPECT_EQ(r.serverURL, "https://preset.invalid");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(read(c.args));
    }
}

TEST(ConsoleRequestTest, TheSealingProgramSealsTheCurrentFolderOrVerifiesItsArguments) {
    const ConsoleRequestSources& sources = kSources;
    // The name has a path before it and "-copy" after it and still selects the sealing mode.
    // Without arguments, the current folder is sealed with the preset's settings.
    const ConsoleRequest bare = readConsoleRequest({"/opt/quorvantis-sealdir-copy"}, sources);
    EXPECT_TRUE(bare.directorySealingMode);
    EXPECT_FALSE(bare.usageWanted);
    EXPECT_EQ(bare.sealDirectory, ".");
    EXPECT_EQ(bare.apiKey, "presetKey");

    const ConsoleRequest files =
        readConsoleRequest({"quorvantis-sealdir", "a.txt", "--server", "s"}, sources);
    // A file name turns the run from sealing into verifying, so the directory stays unset. The
    // option after the file is still recognised.
    EXPECT_EQ(files.filesToVerify, (std::list<std::string>{"a.txt"}));
    EXPECT_FALSE(files.sealDirectory);
    EXPECT_EQ(files.serverURL, "s");

    // An option that needs a value but stands last is a file name here.
    EXPECT_EQ(readConsoleRequest({"quorvantis-sealdir", "--server"}, sources).filesToVerify,
              (std::list<std::string>{"--server"}));
    // Help remains an option in this mode and is not taken for a file name.
    EXPECT_TRUE(readConsoleRequest({"quorvantis-sealdir", "--help"}, sources).usageWanted);

    // Nor are "--name=value" and "--": they name files like any other word.
    const ConsoleRequest words =
        readConsoleRequest({"quorvantis-sealdir", "--server=s", "--", "--verbose", "x"}, sources);
    // Only a whole word that matches an option is treated as one. "--" does not end the options
    // either, so the "--verbose" after it still counts.
    EXPECT_EQ(words.filesToVerify, (std::list<std::string>{"--server=s", "--", "x"}));
    EXPECT_EQ(words.serverURL, "https://preset.invalid");
    EXPECT_TRUE(words.verbose);
}

TEST(ConsoleRequestTest, TheFirstFailureEndsTheReading) {
    // Failures come in reading order, so the unreadable file is reported and "--foo" is not
    // reached. Missing settings are looked for once the whole list has been read, in the order
    // server, apiKey, apiCredential: "--verbose" alone fails on the server, and giving the server
    // moves the failure on to the key.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--server"}, "Unknown command line option --server."},
        // Whole words only: no "--name=value" spelling and no "--" end mark.
        {{"--server=s"}, "Unknown command line option --server=s."},
        {{"--", "--verbose"}, "Unknown command line option --."},
        {{"--help", "--foo"}, "Unknown command line option --foo."},
        {{"x", "--mimicSealDirectoryAppForDebugging"}, "Unknown command line option x."},
        {{"--registerFile", "missing", "--help", "--foo"}, "hashFile: Cannot read file missing ."},
        {{"--registerHashes", "abc"}, "Hexadecimal text representing bytes has an odd number of characters."},
        {{"--verifyHashes", "0g"}, "Non-hexadecimal digit g encountered."},
        {{"--verifySeals", "{}"},
         "Seals need to be a JSON array, not just a single JSON object. You might want to surround your seal "
         "with "
         "square brackets."},
        {{"--verifySeals", "[{]"}, "The value of --verifySeals is not valid JSON (error at byte 3)."},
        {{"--comment", "abc"}, "The value of --comment must be the number of arguments to skip, not 'abc'."},
        {{"--verbose"}, "Missing server."},
        {{"--server", "s"}, "Missing apiKey."},
        {{"--server", "s", "--apiKey", "k"}, "Missing apiCredential."},
        {{"--registerHashes", "01"}, "Missing server."},
    };
    // The first argument labels a failing case, so each list in the table needs at least one.
    for (const auto& c : cases) EXPECT_EQ(messageOf([&] { read(c.args); }), c.message) << c.args.front();
    // The message checks above do not look at the type. It lets a caller tell an unknown option
    // from other failures, for example to print the usage as well.
    EXPECT_THROW(read({"--unknown"}), UnknownOptionError);
}

}  // namespace
