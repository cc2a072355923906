// The console's directory actions: sealing a directory tree once, and
// verifying files against their companion seals.

#include <iostream>

#include "console/CommandLineInterface.h"
#include "console/FileVerdict.h"
#include "core/ProcessingException.h"
#include "engine/FilesystemScanner.h"
#include "engine/PassedOverFiles.h"

namespace {

// Exit statuses promised by --reportScanResult.
constexpr int kAllSealed = 0;
constexpr int kSealsMissing = 2;

void printSummary(const FileScanInfo& info) {
    std::cout << "Number of files scanned=" << info.filesScanned;
    if (info.requestedSeals) std::cout << ", number of files to be registered=" << *info.requestedSeals;
    if (info.pendingSeals) std::cout << ", number of pending seals=" << *info.pendingSeals;
    if (info.completedSeals) std::cout << ", number of complete seals=" << *info.completedSeals;
    std::cout << std::endl;
}

}  // namespace

// A scan that passed over files ends with exit status 1 (the error naming
// them), with or without --reportScanResult: the tree is not sealed, and a
// shell loop repeating while the status is 2 must stop and show the problem.
int CommandLineInterface::sealDirectoryAction() {
    // The console never signs; outdated seals are kept as previous seals.
    FilesystemScanner scanner(*caller, verbose, ui, nullptr, true);
    FileScanInfo info;
    try {
        info = scanner.scan(*sealDirectory, false);
    } catch (const FilesPassedOverError& error) {
        if (verbose) printSummary(error.info());
        throw;
    }
    const uint64_t requested = info.requestedSeals.value_or(0);
    const uint64_t pending = info.pendingSeals.value_or(0);
    const uint64_t complete = info.completedSeals.value_or(0);

    if (verbose) printSummary(info);

    if (!reportScanResult) return kAllSealed;
    if (requested != 0 || pending != 0) return kSealsMissing;
    if (complete < info.filesScanned) return kSealsMissing;
    return kAllSealed;
}

int CommandLineInterface::verifyFilesAction() {
    FilesystemScanner scanner(*caller, verbose, ui, nullptr, true);
    const VerificationResult result = scanner.verify(filesToVerify);
    if (!result.ok) {
        // Every file that failed, with its reason, before the message.
        std::cout << std::flush;
        const std::vector<std::string> names(filesToVerify.begin(), filesToVerify.end());
        for (const FileVerdict& verdict : failingFiles(scanner, names, false, true))
            std::cerr << verdict.file << ": " << verdict.explanation << "." << std::endl;
        throw ProcessingException("Not all files could be verified.");
    }
    if (verbose) std::cout << "All files have been successfully verified against their seals." << std::endl;
    return 0;
}
