/*
 * Reads a console command line into a ConsoleRequest without performing the action.
 * readConsoleRequest() sets the mode from the program name, lets the option table run one handler
 * per option, and hands other arguments to a callback that takes them as files or rejects them.
 * complete() runs last, because defaults and required settings depend on the whole line. File
 * hashing and presets come through ConsoleRequestSources. The handlers write through references to
 * the one request.
 */
#include "console/ConsoleRequest.h"

#include <filesystem>
#include <functional>
#include <sstream>

#include "client/APICaller.h"
#include "core/CryptUtil.h"
#include "core/JsonNesting.h"
#include "core/OptionTable.h"
#include "core/Util.h"

namespace {

constexpr const char* kDefaultProgramName = "quorvantis-cli";
constexpr const char* kSealDirectoryProgramPrefix = "quorvantis-sealdir";

// Makes one hash of each comma-separated piece: "00ff,10" gives the two bytes 00 ff and then the
// single byte 10.
std::list<std::vector<uint8_t>> hexPieces(const std::string& text) {
    std::list<std::vector<uint8_t>> hashes;
    for (const std::string& piece : Util::split(text, ',')) hashes.push_back(Util::fromHex(piece));
    return hashes;
}

std::list<nlohmann::json> sealArray(const std::string& text) {
    // Checks the nesting on the raw text, so text it rejects never reaches the parser.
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
    // Each array element becomes a list entry of its own. An empty array gives an empty list,
    // which on its own requests no verification.
    return {seals.begin(), seals.end()};
}

// Read like a stream extraction of a 32-bit int: leading blanks and a sign
// are accepted, digits up to the first other character.
int commentCount(const std::string& text) {
    std::istringstream in(text);
    int32_t count = 0;
    // Extraction fails for text without a leading number and also for one beyond 32 bits, so both
    // "x" and "99999999999" end in this error, while "12abc" gives 12.
    if (!(in >> count))
        throw ProcessingException("The value of --comment must be the number of arguments to skip, not '" +
                                  text + "'.");
    return count;
}

// A value option of the console: every value is taken as given, even an
// empty one (an empty hex piece is an empty hash).
OptionTable::Option valued(const char* name, const char* valueName, const char* help,
                           std::function<void(const std::string&)> handler) {
    return {name,
            {},
            OptionTable::Value::MayBeEmpty,
            valueName,
            help,
            [handler = std::move(handler)](const std::string& value) {
                // The result of a handler is the number of further arguments to skip; ordinary
                // value options skip none.
                handler(value);
                return std::size_t{0};
            }};
}

// The console's options. Its command line is read word by word, as scripts
// written for it expect: "--server=x" and "--" are no options but
// arguments like any other, and an option that needs a value but stands
// last is no option either. The handlers' errors (hex, JSON, files) reach
// the user unchanged.
OptionTable consoleOptions(ConsoleRequest& request, const ConsoleRequestSources& sources) {
    // The handlers keep references to request and sources, so the table must not outlive either.
    OptionTable table(OptionTable::Syntax::WholeWords);
    table.flag("--verbose", "enable verbose output", [&request] { request.verbose = true; });
    // The file is hashed while the command line is being read, so a file that cannot be hashed
    // ends the reading at this option.
    table.add(
        valued("--registerFile", "FILE", "register a document in the blockchain(s)",
               [&](const std::string& file) { request.hashesToRegister.push_back(sources.hashFile(file)); }));
    table.add(valued("--registerHashes", "HASHES", "register hashed document(s) in the blockchain(s)",
                     [&request](const std::string& value) {
                         // Splicing at the end lets the option be repeated and keeps its hashes in
                         // order with those of --registerFile.
                         request.hashesToRegister.splice(request.hashesToRegister.end(), hexPieces(value));
                     }));
    table.add(valued("--getSeals", "IDS", "get seal(s) from server for previously registered files or hashes",
                     [&request](const std::string& value) {
                         request.retrievalIds.splice(request.retrievalIds.end(), Util::split(value, ','));
                     }));
    table.add(valued("--verifyHashes", "HASHES", "verify the given hashes against the seals",
                     [&request](const std::string& value) {
                         request.hashesToVerify.splice(request.hashesToVerify.end(), hexPieces(value));
                     }));
    table.add(valued("--verifySeals", "SEALS", "the JSON array of seals to verify the hashes against",
                     [&request](const std::string& value) {
                         request.sealsToVerify.splice(request.sealsToVerify.end(), sealArray(value));
                     }));
    // Plain assignment: when a setting is given twice, the last value wins.
    table.add(valued("--server", "URL", "server URL",
                     [&request](const std::string& value) { request.serverURL = value; }));
    table.add(valued("--apiKey", "KEY", "API key",
                     [&request](const std::string& value) { request.apiKey = value; }));
    table.add(valued("--apiCredential", "CREDENTIAL", "API credential",
                     [&request](const std::string& value) { request.apiCredential = value; }));
    table.add(valued("--callback", "URL", "URL to call when the registration is anchored",
                     [&request](const std::string& value) { request.callback = value; }));
    // Unlike the hash options, a second --lookupInfos replaces the first list, so all identifiers
    // belong in one value.
    table.add(
        valued("--lookupInfos", "IDS", "custom identifiers for later lookup, one per hash or file",
               [&request](const std::string& value) { request.lookupInfos = Util::split(value, ','); }));
    // Records only that help was asked for; complete() decides whether the usage text is printed.
    table.flag("--help", "this help", [&request] { request.help = true; }).alias("-h", "--help");
    table.flag("--version", "the version of the program and of its libraries",
               [&request] { request.versionWanted = true; });
    table.add(valued("--sealDirectory", "DIR", "seal every file in the directory and its subdirectories",
                     [&request](const std::string& value) { request.sealDirectory = value; }));
    table.flag("--reportScanResult", "with --sealDirectory: the status tells whether all seals are complete",
               [&request] { request.reportScanResult = true; });
    // From here on, arguments that name no option are files to verify.
    table.flag("--mimicSealDirectoryAppForDebugging", "run as in directory-sealing mode",
               [&request] { request.directorySealingMode = true; });
    table.add({"--comment",
               {},
               OptionTable::Value::MayBeEmpty,
               "N",
               "skip the next N arguments",
               [](const std::string& value) {
                   const int count = commentCount(value);
                   // "--comment 2 a b c" skips a and b and goes on with c. A negative count
                   // becomes 0, as the cast would otherwise turn it into a huge number.
                   return static_cast<std::size_t>(count > 0 ? count : 0);
               }});
    return table;
}

// Fills in defaults and checks the settings once all options are read, so the order of options on
// the command line does not matter here. argumentCount includes the program name.
void complete(ConsoleRequest& request, std::size_t argumentCount, const ConsoleRequestSources& sources) {
    if (request.directorySealingMode || request.sealDirectory) {
        const APIConfiguration fallback = sources.firstPreset();
        // Each setting falls back separately: a --server given on the command line is kept while
        // the key and credential come from the preset.
        if (!request.serverURL) request.serverURL = fallback.serverURL;
        if (!request.apiKey) request.apiKey = fallback.apiKey;
        if (!request.apiCredential) request.apiCredential = fallback.apiCredential;
        // Files named for verification suppress this default. It has to, since a set sealDirectory
        // is acted on before filesToVerify.
        if (request.filesToVerify.empty() && !request.sealDirectory) request.sealDirectory = ".";
        // In this mode a bare program name is a valid request, to seal ".", so only --help brings
        // up the usage text.
        request.usageWanted = request.help;
    } else {
        // A count of 1 is the program name alone and 0 an empty list; both get the usage text.
        request.usageWanted = request.help || argumentCount <= 1;
    }
    // Returning before the checks lets --help and --version work without any service settings.
    if (request.usageWanted || request.versionWanted) return;
    if (!request.serverURL) throw ProcessingException("Missing server.");
    if (!request.apiKey) throw ProcessingException("Missing apiKey.");
    if (!request.apiCredential) throw ProcessingException("Missing apiCredential.");
}

}  // namespace

ConsoleRequestSources defaultConsoleRequestSources() {
    // Nothing is hashed or looked up here; each source does its work when it is called, and
    // firstPreset is called only for directory sealing.
    return {[](const std::string& file) { return CryptUtil::hashFile(file); },
            [] { return APICaller::getConfigurations().front(); }};
}

bool isDirectorySealingProgram(const std::string& programName) {
    // Only the last path component counts: "/opt/quorvantis-sealdir/quorvantis-cli" does not
    // select the mode, "./quorvantis-sealdir-test" does.
    return Util::startsWith(std::filesystem::path(programName).filename().string(),
                            kSealDirectoryProgramPrefix);
}

ConsoleRequest readConsoleRequest(const std::vector<std::string>& args,
                                  const ConsoleRequestSources& sources) {
    ConsoleRequest request;
    request.programName = args.empty() ? kDefaultProgramName : args.front();
    request.directorySealingMode = isDirectorySealingProgram(request.programName);
    // Drops the program name; an empty list has none, so the range then starts at its begin.
    const std::vector<std::string> arguments(args.begin() + (args.empty() ? 0 : 1), args.end());
    consoleOptions(request, sources).read(arguments, [&request](const std::string& argument) {
        // The mode is tested as each argument is met, so --mimicSealDirectoryAppForDebugging must
        // stand before the files it is to allow. A file name ahead of it still throws.
        if (!request.directorySealingMode) throw UnknownOptionError(argument);
        request.filesToVerify.push_back(argument);
    });
    // Passes args.size() rather than arguments.size(), because complete() counts the program name.
    complete(request, args.size(), sources);
    return request;
}
