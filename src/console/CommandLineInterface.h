#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "console/CommandLineUI.h"

class APICaller;

/// The console tool: reads the whole command line into one request, then
/// performs exactly one action and ends.
class CommandLineInterface {
public:
    /// Reads `args` (program name first) with readConsoleRequest. Prints the
    /// usage text when asked (or before reporting an unknown option);
    /// otherwise creates the service client. Throws ProcessingException on
    /// bad input.
    explicit CommandLineInterface(const std::list<std::string>& args);
    virtual ~CommandLineInterface();
    CommandLineInterface(const CommandLineInterface&) = delete;
    CommandLineInterface& operator=(const CommandLineInterface&) = delete;

    /// Runs one request and returns the exit status. Every error ends with
    /// "Error: " + message on standard error and status 1; a service that
    /// does not answer, or answers with an error status, gets a second line
    /// with its address and what to do or what it said (ServiceHints).
    static int main(int argc, const char** argv);
    static int main(const std::list<std::string>& args);

    /// Writes the usage text to standard output in one piece.
    static void usageMessage(const std::string& programName);

    /// Performs the first requested action and returns the exit status.
    int performRequestedAction();

private:
    int registerAction();
    int retrieveSealsAction();
    int verifyHashesAction();
    // The directory actions, on the sealing engine (DirectoryActions.cpp).
    int sealDirectoryAction();
    int verifyFilesAction();

    std::unique_ptr<APICaller> caller;  // null when only the usage text was printed
    bool verbose = false;
    CommandLineUI ui;
    std::list<std::vector<uint8_t>> hashesToRegister;
    std::optional<std::string> callback;
    std::optional<std::list<std::string>> lookupInfos;
    std::list<std::string> retrievalIds;
    std::list<std::vector<uint8_t>> hashesToVerify;
    std::list<nlohmann::json> sealsToVerify;
    std::optional<std::string> sealDirectory;
    bool reportScanResult = false;
    std::list<std::string> filesToVerify;
    std::string serverURL;  // named in the hint under a service error
};
