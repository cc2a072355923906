// The console's usage text. Its wording and layout are part of the tool's
// interface: scripts and documentation quote it.
#include <iostream>
#include <string>

#include "client/APICaller.h"
#include "console/CommandLineInterface.h"

namespace {

constexpr const char* kExampleCallbackUrl = "https://example.org/callback-inspector";

// A sample seal in its packed form (compact JSON, deflated, base64; see
// sealformat::packSeal) with every "+" written as "%2B" so that it survives
// as a form field. It names a ledger record no service wrote, so the example
// call gets an answer that says it does not verify.
constexpr const char* kSampleSeal =
    "eNqlkU1P40AMhv/LnHtI5nt6KynaVItSxO4NIeQZ29toQ6ZKA9Kq6n9nCggVidv6Zvv1%2B9jyUfSHJj/"
    "tB5pJLOfpmRZiP%2BXMB7G8P4q8pw"
    "nmPo/"
    "vKebUwmEnlqL%2BzxCL4p0yFqhYb5vHX%2B1KGitOi6PYvRMIWQUIZFTS2oIKBpNJFkPEEDjEGAxErh0FsCa4FNi54FUiE%"
    "2Bu6AnlJWN"
    "3eXnfrx9/tdfcNydVGa2ettBEdKcVsZajAG1cpbYg9gUrKRaPZOonJgmNnVSVZuQoifCF1Tbu9u4TEIae/"
    "zQ76cYNFELWP5R7NUqPW0qPhxBwq"
    "FWvJATVIq8sK3jqFKkQfgTxAsLWVFCVzgb05prPjDxrLf4YOns7sm5xgKP1%"
    "2BPNA0E27GOV99alezWNbOGl99xJtwhjHRxzzSy0D4h6bLg65u"
    "ts3Ppl1tOnF6OD0sxPxvf673I/YvPT4X4ukVDQapGw==";

}  // namespace

// Collects the whole text in one string and writes it once at the end. The program name appears as
// given in the heading and in the sample commands, where it stands in double quotes so that a path
// with spaces stays one word in a shell.
void CommandLineInterface::usageMessage(const std::string& programName) {
    // The option list and the sample commands take server, key and credential from this one
    // object, so they agree with each other. It has to stay alive while the references below are
    // in use.
    const APIConfiguration example = APICaller::getConfigurationForExamplesAndHelp();
    const std::string& server = example.serverURL;
    const std::string& key = example.apiKey;
    const std::string& credential = example.apiCredential;

    std::string text;
    text += programName + ":\n";
    text += "  General options:\n";
    // The tabs bring the descriptions to column 48 with tab stops every eight columns: "
    // --verbose" is 11 wide and needs five tabs, "  --apiCredential" is 17 wide and needs four.
    // Count again when an option is renamed.
    text += "  --verbose\t\t\t\t\tenable verbose output\n";
    text += "  --server\t\t\t\t\tserver URL, e.g. '" + server + "'\n";
    text += "  --apiKey\t\t\t\t\tAPI key, e.g. '" + key + "'\n";
    text += "  --apiCredential\t\t\t\tAPI credential, e.g. '" + credential + "'\n";
    text += "\n";
    text += "  Mode of operation, one of:\n";
    text += "  --help\t\t\t\t\tthis help\n";
    text += "  --registerFile [filename]\t\t\tregister a document in the blockchain(s)\n";
    text += "  --registerHashes [comma-sep. hex hashes]\tregister hashed document(s) in the blockchain(s)\n";
    text += "    Additional options for --register... :\n";
    text +=
        "    --callback\t\t\t\t\t'http:json:...': URL to call as a HTTP POST request with added parameters "
        "'tag','retrievalIds','hashes', using json format, e.g. '--callback http:json:";
    text += std::string(kExampleCallbackUrl) + "'\n";
    text +=
        "    --lookupInfos\t\t\t\tadd a comma-separated list of custom user-defined identifiers for "
        "potential "
        "later lookup, one per submitted hash or file\n";
    text +=
        "  --getSeals [comma-sep. retrievalIds]\t\tget seal(s) from server for previously registered files "
        "or "
        "hashes\n";
    text +=
        "  --verifyHashes [comma-sep. hex hashes] --verifySeals [JSON array of seals] (both options are "
        "required)\n";
    // The option line above already runs past column 48, so its description gets a line of its
    // own; two spaces and six tabs lead to the same column.
    text += "  \t\t\t\t\t\tverify the given hashes against the seals\n";
    text +=
        "  --sealDirectory [path to directory]\t\tscan all files in the directory and its subdirectories and "
        "create a seal for each file, repeat this operation from time to time to include file changes and "
        "retrieve pending seals from the server\n";
    // These statuses are a promise kept by sealDirectoryAction, whose kAllSealed is 0 and
    // kSealsMissing 2. Change them only together, and the loop in the last example with them.
    text +=
        "    --reportScanResult\t\t\t\tif --sealDirectory is active, set the command's return value to 0 if "
        "all "
        "went ok and all seals are complete, 1 if an error occurred, 2 if some seals are still missing\n";
    text += "\n";
    text += "Example call:\n";
    text += "  echo 'Hello, world.' >hello.txt\n";
    text += "  \"" + programName + "\" --verbose --server " + server + " --apiKey " + key +
            " --apiCredential " + credential + " --registerFile hello.txt\n";
    text += "Example verification without using this application but rather directly a server API:\n";
    // The sample seal goes in as it is, because its plus signs are already escaped and curl's
    // --data does not encode anything. The hash is a filler of 64 hex digits, the length of 32
    // bytes.
    text += "  curl --header \"X-ApiKey: " + key + " " + credential +
            "\" --data \"verifyDocHashes=" + std::string(64, '1') + "&seals=" + kSampleSeal + "\" " + server +
            "/API/v8/verify\n";
    text += "Scanning a directory containing documents and creating seals for them:\n";
    text += "  mkdir mysealeddirectory; echo 'My contents.' >mysealeddirectory/document.txt\n";
    // The test has to follow the tool directly, since $? holds the status of the last command
    // only. Status 2 sleeps and scans again; 0 and 1 both end the loop.
    text += "  while (\"" + programName +
            "\" --sealDirectory mysealeddirectory --reportScanResult; [ $? -eq 2 ]); do sleep 20; done\n";
    // The text already ends with a newline, so it is only flushed.
    std::cout << text << std::flush;
}
