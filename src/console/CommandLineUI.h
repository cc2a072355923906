#pragma once

#include <cstdint>
#include <functional>

#include "core/UIInterface.h"

/// The console's reporter: progress and messages as lines on standard
/// output; files are not marked.
class CommandLineUI : public UIInterface {
public:
    /// Seconds since the epoch; replaceable so that throttling can be tested.
    using Clock = std::function<int64_t()>;

    CommandLineUI();
    explicit CommandLineUI(Clock clock);

    void startScan() override;
    void stopScan() override;
    /// One line per wall-clock second at most, plus every 1024th file and
    /// the final call.
    void perFileScanned(const FileScanInfo& info, bool final) override;
    /// Prints `message` on standard output; when `fatal`, ends the process
    /// with status 1.
    void showError(const std::string& message, bool fatal, bool offerExit) override;
    void showPopup(const std::string& title, const std::string& text) override;
    std::string getClientVersion() const override;
    void setValidityStatus(const std::filesystem::path& file, ValidityStatus status) override;
    /// "Passed over <file>: <reason>" on standard error, as it happens; the
    /// run still ends with the error naming every file passed over.
    void filePassedOver(const std::filesystem::path& entry, const std::string& reason) override;
    /// "Another scan of <directory> is running; waiting." on standard error.
    void waitingForDirectory(const std::filesystem::path& directory) override;

private:
    Clock clock_;
    int64_t lastPrintTime_ = 0;  // 0: no progress line printed yet
};
