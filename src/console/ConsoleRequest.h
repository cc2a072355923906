#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/APIConfiguration.h"
#include "core/ProcessingException.h"

/// What one console command line asks for, read in full before anything is
/// done. Built by readConsoleRequest; the console performs it.
struct ConsoleRequest {
    std::string programName;
    /// Directory-sealing mode: from the program name, or switched on by
    /// --mimicSealDirectoryAppForDebugging.
    bool directorySealingMode = false;
    bool help = false;
    /// Print the usage text and do nothing else.
    bool usageWanted = false;
    /// --version: print the version text and do nothing else (the usage
    /// text wins when both are asked for).
    bool versionWanted = false;

    bool verbose = false;
    std::optional<std::string> serverURL;
    std::optional<std::string> apiKey;
    std::optional<std::string> apiCredential;
    std::list<std::vector<uint8_t>> hashesToRegister;  // in command-line order
    std::optional<std::string> callback;
    std::optional<std::list<std::string>> lookupInfos;
    std::list<std::string> retrievalIds;
    std::list<std::vector<uint8_t>> hashesToVerify;
    std::list<nlohmann::json> sealsToVerify;
    std::optional<std::string> sealDirectory;
    bool reportScanResult = false;
    std::list<std::string> filesToVerify;
};

/// An argument that is no option outside directory-sealing mode. The console
/// prints the usage text before it reports this error.
class UnknownOptionError : public ProcessingException {
public:
    explicit UnknownOptionError(const std::string& option)
        : ProcessingException("Unknown command line option " + option + ".") {}
};

/// What reading a command line may need from outside, so that tests can
/// read command lines without files or settings.
struct ConsoleRequestSources {
    /// Hashes the file named by --registerFile ("-": standard input).
    std::function<std::vector<uint8_t>(const std::string& file)> hashFile;
    /// The service settings that directory sealing falls back to.
    std::function<APIConfiguration()> firstPreset;
};

/// The sources of the real program: CryptUtil::hashFile and the first
/// preset configuration.
ConsoleRequestSources defaultConsoleRequestSources();

/// Whether a program of this name (a path or a bare name) runs in
/// directory-sealing mode: its file name begins with "quorvantis-sealdir".
bool isDirectorySealingProgram(const std::string& programName);

/// Reads `args` (program name first; an empty list means
/// "quorvantis-cli" without arguments) through the option table and
/// completes the request: in directory-sealing mode or with
/// --sealDirectory the first preset supplies missing service settings, and
/// "." is sealed when nothing else is asked. Unless the usage or version text
/// is wanted the three service settings must be present. Throws UnknownOptionError,
/// the ProcessingExceptions of the values (hex, JSON, files), "Missing
/// server.", "Missing apiKey." or "Missing apiCredential.", at the first
/// failure.
ConsoleRequest readConsoleRequest(const std::vector<std::string>& args, const ConsoleRequestSources& sources);
