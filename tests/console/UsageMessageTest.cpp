#include <gtest/gtest.h>

#include <cstdlib>

#include "OutputCapture.h"
#include "console/CommandLineInterface.h"
#include "support/TestSupport.h"

using testsupport::OutputCapture;
using testsupport::ScratchDir;

namespace {

// The usage text is quoted by scripts and documentation: it must stay
// exactly as it is, with its example values from the examples configuration.
std::string expectedUsage(const std::string& p, const std::string& server, const std::string& key,
                          const std::string& credential, const std::string& sampleSeal) {
    return p + ":\n"
           "  General options:\n"
           "  --verbose\t\t\t\t\tenable verbose output\n"
           "  --server\t\t\t\t\tserver URL, e.g. '" + server + "'\n"
           "  --apiKey\t\t\t\t\tAPI key, e.g. '" + key + "'\n"
           "  --apiCredential\t\t\t\tAPI credential, e.g. '" + credential + "'\n"
           "\n"
           "  Mode of operation, one of:\n"
           "  --help\t\t\t\t\tthis help\n"
           "  --registerFile [filename]\t\t\tregister a document in the blockchain(s)\n"
           "  --registerHashes [comma-sep. hex hashes]\tregister hashed document(s) in the blockchain(s)\n"
           "    Additional options for --register... :\n"
           "    --callback\t\t\t\t\t'http:json:...': URL to call as a HTTP POST request with added parameters "
           "'tag','retrievalIds','hashes', using json format, e.g. '--callback "
           "http:json:https://example.org/callback-inspector'\n"
           "    --lookupInfos\t\t\t\tadd a comma-separated list of custom user-defined identifiers for potential "
           "later lookup, one per submitted hash or file\n"
           "  --getSeals [comma-sep. retrievalIds]\t\tget seal(s) from server for previously registered files or "
           "hashes\n"
           "  --verifyHashes [comma-sep. hex hashes] --verifySeals [JSON array of seals] (both options are "
           "required)\n"
           "  \t\t\t\t\t\tverify the given hashes against the seals\n"
           "  --sealDirectory [path to directory]\t\tscan all files in the directory and its subdirectories and "
           "create a seal for each file, repeat this operation from time to time to include file changes and "
           "retrieve pending seals from the server\n"
           "    --reportScanResult\t\t\t\tif --sealDirectory is active, set the command's return value to 0 if all "
           "went ok and all seals are complete, 1 if an error occurred, 2 if some seals are still missing\n"
           "\n"
           "Example call:\n"
           "  echo 'Hello, world.' >hello.txt\n"
           "  \"" + p + "\" --verbose --server " + server + " --apiKey " + key + " --apiCredential " + credential +
           " --registerFile hello.txt\n"
           "Example verification without using this application but rather directly a server API:\n"
           "  curl --header \"X-ApiKey: " + key + " " + credential + "\" --data \"verifyDocHashes=" +
           std::string(64, '1') + "&seals=" + sampleSeal + "\" " + server + "/API/v8/verify\n"
           "Scanning a directory containing documents and creating seals for them:\n"
           "  mkdir mysealeddirectory; echo 'My contents.' >mysealeddirectory/document.txt\n"
           "  while (\"" + p + "\" --sealDirectory mysealeddirectory --reportScanResult; [ $? -eq 2 ]); do sleep "
           "20; done\n";
}

TEST(UsageMessageTest, TextIsExactWithTheExampleConfiguration) {
    ScratchDir scratch;
    testsupport::writeFile(scratch / "quorvantis/presets.json", R"({
      "presets": [{"name": "P", "serverURL": "http://p", "apiKey": "pk", "apiCredential": "pc"}],
      "examples": {"name": "E", "serverURL": "https://ex.invalid/platform", "apiKey": "EX+KEY=",
                   "apiCredential": "EX/CRED="}})");
    std::optional<std::string> saved;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved = old;
    setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
    std::string out;
    {
        OutputCapture capture(1, scratch / "out");
        CommandLineInterface::usageMessage("/some path/quorvantis-cli");
        out = capture.text();
    }
    if (saved)
        setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");

    // The sample seal is the implementer's; it must be form-safe base64.
    std::size_t start = out.find("&seals=");
    ASSERT_NE(start, std::string::npos);
    start += 7;
    std::string seal = out.substr(start, out.find('"', start) - start);
    EXPECT_GT(seal.size(), 100u);
    EXPECT_EQ(seal.find('+'), std::string::npos);
    EXPECT_NE(seal.find("%2B"), std::string::npos);

    EXPECT_EQ(out, expectedUsage("/some path/quorvantis-cli", "https://ex.invalid/platform", "EX+KEY=", "EX/CRED=",
                                 seal));
}

}  // namespace
