/*
 * Turns a console command line into one action on the sealing service and an exit status. The
 * static main() builds an object from the arguments; its constructor reads them into a
 * ConsoleRequest and moves the fields into members. performRequestedAction() then picks the action
 * from whichever members are filled. A null caller marks a run that ended with the usage or
 * version text, and exceptions from either stage are turned into messages in main().
 */
#include "console/CommandLineInterface.h"

#include <filesystem>
#include <iostream>

#include "client/APICaller.h"
#include "client/CurlVersion.h"
#include "client/HttpTransfer.h"
#include "client/ServiceStatusError.h"
#include "client/TransferLimits.h"
#include "console/ConsoleRequest.h"
#include "console/ServiceHints.h"
#include "core/ProcessingException.h"
#include "core/VersionText.h"

CommandLineInterface::CommandLineInterface(const std::list<std::string>& args) {
    ConsoleRequest request;
    try {
        // Reads the whole command line before any member is set, so an error in a late option
        // prevents every action.
        request = readConsoleRequest({args.begin(), args.end()}, defaultConsoleRequestSources());
    } catch (const UnknownOptionError&) {
        // The usage text comes before the error, which main() prints after the rethrow. The
        // fallback name avoids calling front() on an empty list.
        usageMessage(args.empty() ? "quorvantis-cli" : args.front());
        throw;
    }
    if (request.usageWanted) {
        usageMessage(request.programName);
        return;
    }
    if (request.versionWanted) {
        std::cout << versionText(std::filesystem::path(request.programName).filename().string(),
                                 {curlVersion()})
                  << std::flush;
        return;
    }
    verbose = request.verbose;
    hashesToRegister = std::move(request.hashesToRegister);
    callback = std::move(request.callback);
    lookupInfos = std::move(request.lookupInfos);
    retrievalIds = std::move(request.retrievalIds);
    hashesToVerify = std::move(request.hashesToVerify);
    sealsToVerify = std::move(request.sealsToVerify);
    sealDirectory = std::move(request.sealDirectory);
    reportScanResult = request.reportScanResult;
    filesToVerify = std::move(request.filesToVerify);
    // The three settings can be dereferenced here because readConsoleRequest throws when one is
    // missing, unless the usage or version text is wanted, and both of those cases have returned
    // above.
    serverURL = *request.serverURL;
    caller =
        std::make_unique<APICaller>(*request.serverURL, *request.apiKey, *request.apiCredential, verbose, ui);
    caller->setLimits(TransferLimits::fromEnvironment());
}

// The caller was given ui, which is declared after it and would therefore be destroyed first.
// Resetting the caller here ends it while ui still exists.
CommandLineInterface::~CommandLineInterface() { caller.reset(); }

int CommandLineInterface::main(int argc, const char** argv) {
    std::list<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return main(args);
}

int CommandLineInterface::main(const std::list<std::string>& args) {
    // The service's address once the command line is read, for the hint
    // under an error of the service.
    std::string serviceUrl;
    try {
        CommandLineInterface request(args);
        // Copied out because request is destroyed before a handler runs. If the constructor
        // throws, serviceUrl is still empty.
        serviceUrl = request.serverURL;
        return request.performRequestedAction();
    } catch (const ConnectionFailedException& error) {
        // Standard output is flushed before the error is written, so that earlier results appear
        // ahead of it when both streams share a terminal. The specific handlers must stay above
        // the one for std::exception.
        std::cout << std::flush;
        std::cerr << "Error: " << error.what() << "\n"
                  << ServiceHints::unreachable(serviceUrl, "--server") << std::endl;
    } catch (const ServiceStatusError& error) {
        std::cout << std::flush;
        std::cerr << "Error: " << error.what() << "\n" << ServiceHints::refused(error) << std::endl;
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
    // No caller means the constructor already printed the usage or version text, which counts as
    // success.
    if (!caller) return 0;
    // The order of these tests is the precedence when several actions are requested:
    // --registerHashes together with --getSeals only registers. A directory to seal likewise wins
    // over files to verify.
    if (!hashesToRegister.empty()) return registerAction();
    if (!retrievalIds.empty()) return retrieveSealsAction();
    if (!hashesToVerify.empty() || !sealsToVerify.empty()) return verifyHashesAction();
    if (sealDirectory) return sealDirectoryAction();
    if (!filesToVerify.empty()) return verifyFilesAction();
    throw ProcessingException("Missing mode of operation. You might want to try option '--help'.");
}
