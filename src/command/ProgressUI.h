#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "command/Output.h"
#include "core/UIInterface.h"

/// The command's reporter for the engine. Progress goes to standard error:
/// on a terminal one bar line redrawn in place (files hashed, to register,
/// pending, complete; the rate and the time left), otherwise one plain line
/// per scan; nothing with --quiet. Files passed over and waits for another
/// scan are noted as they happen.
class ProgressUI : public UIInterface {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// `terminal`: whether standard error is a terminal (the bar) or not
    /// (plain lines). `clock` is replaceable for tests.
    ProgressUI(Output& output, bool terminal, Clock clock = std::chrono::steady_clock::now);

    /// The scan about to start is the `number`-th of a run (from 1); the
    /// file count of the scan before, when known, is the bar's whole.
    void beginPass(unsigned number, std::optional<uint64_t> expectedFiles);

    void startScan() override;
    void stopScan() override;
    /// Redraws the bar at most ten times a second, and always at the end.
    void perFileScanned(const FileScanInfo& info, bool final) override;
    void showError(const std::string& message, bool fatal, bool offerExit) override;
    void showPopup(const std::string& title, const std::string& text) override;
    std::string getClientVersion() const override;
    void setValidityStatus(const std::filesystem::path& file, ValidityStatus status) override;
    void filePassedOver(const std::filesystem::path& entry, const std::string& reason) override;
    void waitingForDirectory(const std::filesystem::path& directory) override;

    /// The bar's line for `info` `elapsed` into the pass (no line end):
    ///   "scan 2 [########------------] 1200/3000 files, 0 to register,
    ///    5 pending, 1195 complete, 400 files/s, 0:05 left"
    /// without the bar and the time left while the whole is not known.
    static std::string progressLine(unsigned pass, const FileScanInfo& info,
                                    std::optional<uint64_t> expectedFiles,
                                    std::chrono::duration<double> elapsed);

private:
    // Clears the bar before another line goes to standard error.
    void clearBar();

    Output& output_;
    bool terminal_;
    Clock clock_;
    unsigned pass_ = 1;
    std::optional<uint64_t> expectedFiles_;
    std::chrono::steady_clock::time_point passStart_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool barShown_ = false;
};
