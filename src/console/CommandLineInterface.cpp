#include "console/CommandLineInterface.h"

#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "client/APICaller.h"
#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/Util.h"

namespace {

constexpr const char* kDefaultProgramName = "quorvantis-cli";
constexpr const char* kSealDirectoryProgramPrefix = "quorvantis-sealdir";

std::list<std::vector<uint8_t>> hexPieces(const std::string& text) {
    std::list<std::vector<uint8_t>> hashes;
    for (const std::string& piece : Util::split(text, ',')) hashes.push_back(Util::fromHex(piece));
    return hashes;
}

std::list<nlohmann::json> sealArray(const std::string& text) {
    nlohmann::json seals;
    try {
        seals = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        throw ProcessingException("The value of --verifySeals is not valid JSON (error at byte " +
                                  std::to_string(error.byte) + ").");
    }
    if (!seals.is_array())
        throw ProcessingException(
            "Seals need to be a JSON array, not just a single JSON object. You might want to surround your seal "
            "with square brackets.");
    return {seals.begin(), seals.end()};
}

// Read like a stream extraction of a 32-bit int: leading blanks and a sign
// are accepted, digits up to the first other character.
int commentCount(const std::string& text) {
    std::istringstream in(text);
    int32_t count = 0;
    if (!(in >> count))
        throw ProcessingException("The value of --comment must be the number of arguments to skip, not '" + text +
                                  "'.");
    return count;
}

}  // namespace

CommandLineInterface::CommandLineInterface(const std::list<std::string>& argList) {
    const std::vector<std::string> args(argList.begin(), argList.end());
    const std::string programName = args.empty() ? kDefaultProgramName : args.front();
    bool sealDirectoryMode =
        Util::startsWith(std::filesystem::path(programName).filename().string(), kSealDirectoryProgramPrefix);
    bool help = false;
    std::optional<std::string> serverURL, apiKey, apiCredential;

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        const bool hasValue = i + 1 < args.size();
        const std::string value = hasValue ? args[i + 1] : std::string();
        auto is = [&](const char* name) { return option == name; };
        auto takes = [&](const char* name) { return hasValue && option == name; };

        if (is("--verbose")) {
            verbose = true;
            continue;
        }
        if (takes("--registerFile")) {
            hashesToRegister.push_back(CryptUtil::hashFile(value));
        } else if (takes("--registerHashes")) {
            hashesToRegister.splice(hashesToRegister.end(), hexPieces(value));
        } else if (takes("--getSeals")) {
            retrievalIds.splice(retrievalIds.end(), Util::split(value, ','));
        } else if (takes("--verifyHashes")) {
            hashesToVerify.splice(hashesToVerify.end(), hexPieces(value));
        } else if (takes("--verifySeals")) {
            sealsToVerify.splice(sealsToVerify.end(), sealArray(value));
        } else if (takes("--server")) {
            serverURL = value;
        } else if (takes("--apiKey")) {
            apiKey = value;
        } else if (takes("--apiCredential")) {
            apiCredential = value;
        } else if (takes("--callback")) {
            callback = value;
        } else if (takes("--lookupInfos")) {
            lookupInfos = Util::split(value, ',');
        } else if (is("--help") || is("-h")) {
            help = true;
            continue;
        } else if (takes("--sealDirectory")) {
            sealDirectory = value;
        } else if (is("--reportScanResult")) {
            reportScanResult = true;
            continue;
        } else if (is("--mimicSealDirectoryAppForDebugging")) {
            sealDirectoryMode = true;
            continue;
        } else if (takes("--comment")) {
            int count = commentCount(value);
            // Skips the value and then `count` arguments, never past the end.
            i += 1 + static_cast<std::size_t>(count > 0 ? count : 0);
            continue;
        } else if (sealDirectoryMode) {
            filesToVerify.push_back(option);
            continue;
        } else {
            usageMessage(programName);
            throw ProcessingException("Unknown command line option " + option + ".");
        }
        ++i;  // the option consumed its value
    }

    bool usageWanted = help;
    if (sealDirectoryMode || sealDirectory) {
        APIConfiguration fallback = APICaller::getConfigurations().front();
        if (!serverURL) serverURL = fallback.serverURL;
        if (!apiKey) apiKey = fallback.apiKey;
        if (!apiCredential) apiCredential = fallback.apiCredential;
        if (filesToVerify.empty() && !sealDirectory) sealDirectory = ".";
    } else {
        usageWanted = help || args.size() <= 1;
    }
    if (usageWanted) {
        usageMessage(programName);
        return;
    }
    if (!serverURL) throw ProcessingException("Missing server.");
    if (!apiKey) throw ProcessingException("Missing apiKey.");
    if (!apiCredential) throw ProcessingException("Missing apiCredential.");
    caller = std::make_unique<APICaller>(*serverURL, *apiKey, *apiCredential, verbose, ui);
}

CommandLineInterface::~CommandLineInterface() { caller.reset(); }

int CommandLineInterface::main(int argc, const char** argv) {
    std::list<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return main(args);
}

int CommandLineInterface::main(const std::list<std::string>& args) {
    try {
        CommandLineInterface request(args);
        return request.performRequestedAction();
    } catch (const std::exception& error) {
        // Whatever the kind of failure, the user gets one line and status 1.
        std::cout << std::flush;
        std::cerr << "Error: " << error.what() << std::endl;
    } catch (...) {
        std::cout << std::flush;
        std::cerr << "Error: An unexpected failure ended the run." << std::endl;
    }
    return 1;
}

int CommandLineInterface::performRequestedAction() {
    if (!caller) return 0;
    if (!hashesToRegister.empty()) return registerAction();
    if (!retrievalIds.empty()) return retrieveSealsAction();
    if (!hashesToVerify.empty() || !sealsToVerify.empty()) return verifyHashesAction();
    if (sealDirectory) return sealDirectoryAction();
    if (!filesToVerify.empty()) return verifyFilesAction();
    throw ProcessingException("Missing mode of operation. You might want to try option '--help'.");
}
