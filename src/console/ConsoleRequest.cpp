#include "console/ConsoleRequest.h"

#include <filesystem>
#include <sstream>

#include "client/APICaller.h"
#include "core/CryptUtil.h"
#include "core/JsonNesting.h"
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
    JsonNesting::require(text, "The value of --verifySeals");
    nlohmann::json seals;
    try {
        seals = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        throw ProcessingException("The value of --verifySeals is not valid JSON (error at byte " +
                                  std::to_string(error.byte) + ").");
    }
    if (!seals.is_array())
        throw ProcessingException(
            "Seals need to be a JSON array, not just a single JSON object. You might want to surround your "
            "seal "
            "with square brackets.");
    return {seals.begin(), seals.end()};
}

// Read like a stream extraction of a 32-bit int: leading blanks and a sign
// are accepted, digits up to the first other character.
int commentCount(const std::string& text) {
    std::istringstream in(text);
    int32_t count = 0;
    if (!(in >> count))
        throw ProcessingException("The value of --comment must be the number of arguments to skip, not '" +
                                  text + "'.");
    return count;
}

struct Reading {
    ConsoleRequest& request;
    const ConsoleRequestSources& sources;
};

/// One row of the option table: the option, whether it takes the next
/// argument as its value, and what it does. `apply` returns how many further
/// arguments to skip beyond the value (only --comment skips any).
struct Option {
    const char* name;
    bool takesValue;
    std::size_t (*apply)(Reading& reading, const std::string& value);
};

// The options, all compared as whole, case-sensitive strings. An option
// that takes a value but stands last is no option: it falls through to the
// positional (or unknown) case.
constexpr Option kOptions[] = {
    {"--verbose", false,
     [](Reading& r, const std::string&) -> std::size_t {
         r.request.verbose = true;
         return 0;
     }},
    {"--registerFile", true,
     [](Reading& r, const std::string& file) -> std::size_t {
         r.request.hashesToRegister.push_back(r.sources.hashFile(file));
         return 0;
     }},
    {"--registerHashes", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.hashesToRegister.splice(r.request.hashesToRegister.end(), hexPieces(value));
         return 0;
     }},
    {"--getSeals", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.retrievalIds.splice(r.request.retrievalIds.end(), Util::split(value, ','));
         return 0;
     }},
    {"--verifyHashes", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.hashesToVerify.splice(r.request.hashesToVerify.end(), hexPieces(value));
         return 0;
     }},
    {"--verifySeals", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.sealsToVerify.splice(r.request.sealsToVerify.end(), sealArray(value));
         return 0;
     }},
    {"--server", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.serverURL = value;
         return 0;
     }},
    {"--apiKey", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.apiKey = value;
         return 0;
     }},
    {"--apiCredential", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.apiCredential = value;
         return 0;
     }},
    {"--callback", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.callback = value;
         return 0;
     }},
    {"--lookupInfos", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.lookupInfos = Util::split(value, ',');
         return 0;
     }},
    {"--help", false,
     [](Reading& r, const std::string&) -> std::size_t {
         r.request.help = true;
         return 0;
     }},
    {"-h", false,
     [](Reading& r, const std::string&) -> std::size_t {
         r.request.help = true;
         return 0;
     }},
    {"--sealDirectory", true,
     [](Reading& r, const std::string& value) -> std::size_t {
         r.request.sealDirectory = value;
         return 0;
     }},
    {"--reportScanResult", false,
     [](Reading& r, const std::string&) -> std::size_t {
         r.request.reportScanResult = true;
         return 0;
     }},
    {"--mimicSealDirectoryAppForDebugging", false,
     [](Reading& r, const std::string&) -> std::size_t {
         r.request.directorySealingMode = true;
         return 0;
     }},
    {"--comment", true,
     [](Reading&, const std::string& value) -> std::size_t {
         const int count = commentCount(value);
         return static_cast<std::size_t>(count > 0 ? count : 0);
     }},
};

const Option* findOption(const std::string& argument, bool valueFollows) {
    for (const Option& option : kOptions)
        if (argument == option.name && (valueFollows || !option.takesValue)) return &option;
    return nullptr;
}

void complete(ConsoleRequest& request, std::size_t argumentCount, const ConsoleRequestSources& sources) {
    if (request.directorySealingMode || request.sealDirectory) {
        const APIConfiguration fallback = sources.firstPreset();
        if (!request.serverURL) request.serverURL = fallback.serverURL;
        if (!request.apiKey) request.apiKey = fallback.apiKey;
        if (!request.apiCredential) request.apiCredential = fallback.apiCredential;
        if (request.filesToVerify.empty() && !request.sealDirectory) request.sealDirectory = ".";
        request.usageWanted = request.help;
    } else {
        request.usageWanted = request.help || argumentCount <= 1;
    }
    if (request.usageWanted) return;
    if (!request.serverURL) throw ProcessingException("Missing server.");
    if (!request.apiKey) throw ProcessingException("Missing apiKey.");
    if (!request.apiCredential) throw ProcessingException("Missing apiCredential.");
}

}  // namespace

ConsoleRequestSources defaultConsoleRequestSources() {
    return {[](const std::string& file) { return CryptUtil::hashFile(file); },
            [] { return APICaller::getConfigurations().front(); }};
}

bool isDirectorySealingProgram(const std::string& programName) {
    return Util::startsWith(std::filesystem::path(programName).filename().string(),
                            kSealDirectoryProgramPrefix);
}

ConsoleRequest readConsoleRequest(const std::vector<std::string>& args,
                                  const ConsoleRequestSources& sources) {
    ConsoleRequest request;
    request.programName = args.empty() ? kDefaultProgramName : args.front();
    request.directorySealingMode = isDirectorySealingProgram(request.programName);
    Reading reading{request, sources};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& argument = args[i];
        const bool valueFollows = i + 1 < args.size();
        if (const Option* option = findOption(argument, valueFollows)) {
            const std::string value = option->takesValue ? args[i + 1] : std::string();
            const std::size_t skipped = option->apply(reading, value);
            if (option->takesValue) i += 1 + skipped;
            continue;
        }
        if (!request.directorySealingMode) throw UnknownOptionError(argument);
        request.filesToVerify.push_back(argument);
    }
    complete(request, args.size(), sources);
    return request;
}
