/*
 * Compares the complete usage text, byte for byte, with a fixed copy. The text depends on a
 * presets file found through XDG_CONFIG_HOME, so the test first writes such a file to a scratch
 * folder, then points the variable there, and then prints the text while standard output is
 * captured. That order matters: a user's own configuration would otherwise supply the example
 * values.
 */
#include <gtest/gtest.h>

#include "console/CommandLineInterface.h"
#include "support/EnvironmentVariable.h"
#include "support/OutputCapture.h"
#include "support/TestSupport.h"

using testsupport::OutputCapture;
using testsupport::ScratchDir;

namespace {

// The usage text is quoted by scripts and documentation: it must stay
// exactly as it is, with its example values from the examples configuration
// below and the sample seal.
const char* const kExpectedUsage =
    "/some path/quorvantis-cli:\n"
    "  General options:\n"
    "  --verbose\t\t\t\t\tenable verbose output\n"
    "  --server\t\t\t\t\tserver URL, e.g. 'https://ex.invalid/platform'\n"
    "  --apiKey\t\t\t\t\tAPI key, e.g. 'EX+KEY='\n"
    "  --apiCredential\t\t\t\tAPI credential, e.g. 'EX/CRED='\n"
    "\n"
    "  Mode of operation, one of:\n"
    "  --help\t\t\t\t\tthis help\n"
    "  --registerFile [filename]\t\t\tregister a document in the blockchain(s)\n"
    "  --registerHashes [comma-sep. hex hashes]\tregister hashed document(s) in the blockchain(s)\n"
    "    Additional options for --register... :\n"
    "    --callback\t\t\t\t\t'http:json:...': URL to call as a HTTP POST request with added parameters "
    "'tag','retrievalIds','hashes', using json format, e.g. '--callback "
    "http:json:https://example.org/callback-inspector'\n"
    "    --lookupInfos\t\t\t\tadd a comma-separated list of custom user-defined identifiers for "
    "potential later lookup, one per submitted hash or file\n"
    "  --getSeals [comma-sep. retrievalIds]\t\tget seal(s) from server for previously registered files "
    "or hashes\n"
    "  --verifyHashes [comma-sep. hex hashes] --verifySeals [JSON array of seals] (both options are "
    "required)\n"
    "  \t\t\t\t\t\tverify the given hashes against the seals\n"
    "  --sealDirectory [path to directory]\t\tscan all files in the directory and its subdirectories "
    "and create a seal for each file, repeat this operation from time to time to include file changes "
    "and retrieve pending seals from the server\n"
    "    --reportScanResult\t\t\t\tif --sealDirectory is active, set the command's return value to 0 "
    "if all went ok and all seals are complete, 1 if an error occurred, 2 if some seals are still "
    "missing\n"
    "\n"
    "Example call:\n"
    "  echo 'Hello, world.' >hello.txt\n"
    "  \"/some path/quorvantis-cli\" --verbose --server https://ex.invalid/platform --apiKey EX+KEY= "
    "--apiCredential EX/CRED= --registerFile hello.txt\n"
    "Example verification without using this application but rather directly a server API:\n"
    "  curl --header \"X-ApiKey: EX+KEY= EX/CRED=\" --data "
    "\"verifyDocHashes=1111111111111111111111111111111111111111111111111111111111111111&"
    "seals=eNqlkU1P40AMhv/LnHtI5nt6KynaVItSxO4NIeQZ29toQ6ZKA9Kq6n9nCggVidv6Zvv1%2B9jyUfSHJj/tB5pJLOfpmRZi"
    "P%2BXMB7G8P4q8pwnmPo/vKebUwmEnlqL%2BzxCL4p0yFqhYb5vHX%2B1KGitOi6PYvRMIWQUIZFTS2oIKBpNJFkPEEDjEGAxErh"
    "0FsCa4FNi54FUiE%2Bu6AnlJWN3eXnfrx9/tdfcNydVGa2ettBEdKcVsZajAG1cpbYg9gUrKRaPZOonJgmNnVSVZuQoifCF1Tbu9"
    "u4TEIae/zQ76cYNFELWP5R7NUqPW0qPhxBwqFWvJATVIq8sK3jqFKkQfgTxAsLWVFCVzgb05prPjDxrLf4YOns7sm5xgKP1%2BPN"
    "A0E27GOV99alezWNbOGl99xJtwhjHRxzzSy0D4h6bLg65uts3Ppl1tOnF6OD0sxPxvf673I/YvPT4X4ukVDQapGw==\" "
    "https://ex.invalid/platform/API/v8/verify\n"
    "Scanning a directory containing documents and creating seals for them:\n"
    "  mkdir mysealeddirectory; echo 'My contents.' >mysealeddirectory/document.txt\n"
    "  while (\"/some path/quorvantis-cli\" --sealDirectory mysealeddirectory --reportScanResult; [ $? "
    "-eq 2 ]); do sleep 20; done\n";

// A deliberate change to the usage text needs the same change in the expected copy, including tabs
// and line ends. Adjacent literals there are joined with nothing between them, so a line of output
// ends only where "\n" is written.
TEST(UsageMessageTest, TextIsExactWithTheExampleConfiguration) {
    ScratchDir scratch;
    testsupport::writeFile(scratch / "quorvantis/presets.json", R"({
      "presets": [{"name": "P", "serverURL": "http://p", "apiKey": "pk", "apiCredential": "pc"}],
      "examples": {"name": "E", "serverURL": "https://ex.invalid/platform", "apiKey": "EX+KEY=",
                   "apiCredential": "EX/CRED="}})");
    // A named object, so that the setting lasts until the end of the test and covers the call
    // below.
    const testsupport::EnvironmentVariable configHome("XDG_CONFIG_HOME", scratch.path().string());
    // Declared outside the block because the text must outlive the capture.
    std::string out;
    {
        // Descriptor 1 is standard output. The capture is confined to this block so that a failed
        // comparison afterwards is reported on the real output and not into the scratch file.
        OutputCapture capture(1, scratch / "out");
        // The program path contains a space, which shows that the example calls put it in quotes
        // while the heading prints it bare.
        CommandLineInterface::usageMessage("/some path/quorvantis-cli");
        // Has to be read while the capture still exists, before the closing brace ends it.
        out = capture.text();
    }

    // Equality and not a search for parts, since a missing blank line or a changed tab also counts
    // as a difference.
    EXPECT_EQ(out, kExpectedUsage);
}

}  // namespace
