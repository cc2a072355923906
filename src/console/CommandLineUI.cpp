/*
 * Writes progress and messages for a console run. Progress, errors and popups go to standard
 * output, while notices about skipped files and waiting go to standard error. The clock and the
 * time of the last progress line together limit how often progress is printed.
 */
#include "console/CommandLineUI.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "core/PrintableName.h"

CommandLineUI::CommandLineUI() : CommandLineUI([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

CommandLineUI::CommandLineUI(Clock clock) : clock_(std::move(clock)) {}

void CommandLineUI::startScan() {}

void CommandLineUI::stopScan() {}

void CommandLineUI::perFileScanned(const FileScanInfo& info, bool final) {
    int64_t now = clock_();
    // The low ten bits are zero for multiples of 1024, so this holds for 1024, 2048 and so on.
    const bool every1024th = (info.filesScanned & 0x3ff) == 0;
    // If file 1 prints at second 100, file 2 in that second is dropped, file 1024 prints even
    // then, and file 1025 prints at second 101.
    if (!every1024th && !final && lastPrintTime_ != 0 && now <= lastPrintTime_) return;
    lastPrintTime_ = now;

    // The line is assembled first and written in one piece; counts that are not set are left out.
    std::ostringstream line;
    line << "Files scanned=" << info.filesScanned;
    if (info.requestedSeals) line << ", requested seals=" << *info.requestedSeals;
    if (info.pendingSeals) line << ", pending seals=" << *info.pendingSeals;
    if (info.completedSeals) line << ", completed seals=" << *info.completedSeals;
    line << (final ? ", done." : " ...") << '\n';
    std::cout << line.str() << std::flush;
}

void CommandLineUI::showError(const std::string& message, bool fatal, bool) {
    std::cout << message << std::endl;
    // std::exit does not unwind the stack, so destructors of the callers' local objects do not
    // run.
    if (fatal) std::exit(1);
}

void CommandLineUI::showPopup(const std::string& title, const std::string& text) {
    std::cout << title << ": " << text << std::endl;
}

std::string CommandLineUI::getClientVersion() const { return "com.quorvantis.vellumstamp.apps-c.cli"; }

void CommandLineUI::setValidityStatus(const std::filesystem::path&, ValidityStatus) {}

void CommandLineUI::filePassedOver(const std::filesystem::path& entry, const std::string& reason) {
    // Flushing first keeps this notice after the progress lines already printed.
    std::cout << std::flush;
    std::cerr << "Passed over " << printableName(entry.native()) << ": " << reason << std::endl;
}

void CommandLineUI::waitingForDirectory(const std::filesystem::path& directory) {
    std::cout << std::flush;
    std::cerr << "Another scan of " << printableName(directory.native()) << " is running; waiting."
              << std::endl;
}
