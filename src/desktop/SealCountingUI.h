#pragma once

#include "desktop/DesktopUI.h"

/// The DesktopUI as the scanner of one operation sees it: everything goes
/// through to the bridge, and every seal the scan writes (the Valid status
/// of a file whose seal has just arrived) is counted there too, so that
/// the counters of a scan include the seals its last step wrote.
class SealCountingUI : public UIInterface {
public:
    /// `ui` must outlive this object.
    explicit SealCountingUI(DesktopUI& ui) : ui_(ui) {}

    void startScan() override { ui_.startScan(); }
    void stopScan() override { ui_.stopScan(); }
    void perFileScanned(const FileScanInfo& info, bool final) override { ui_.perFileScanned(info, final); }
    void showError(const std::string& message, bool fatal, bool offerExit) override {
        ui_.showError(message, fatal, offerExit);
    }
    void showPopup(const std::string& title, const std::string& text) override { ui_.showPopup(title, text); }
    std::string getClientVersion() const override { return ui_.getClientVersion(); }
    std::optional<std::string> getAnonymousClientId() override { return ui_.getAnonymousClientId(); }
    void setValidityStatus(const std::filesystem::path& file, ValidityStatus status) override {
        // A scan reports Valid only for a seal it has just written.
        if (status == ValidityStatus::Valid) ui_.noteSealWritten();
        ui_.setValidityStatus(file, status);
    }
    void filePassedOver(const std::filesystem::path& entry, const std::string& reason) override {
        ui_.filePassedOver(entry, reason);
    }
    void waitingForDirectory(const std::filesystem::path& directory) override {
        ui_.waitingForDirectory(directory);
    }

private:
    DesktopUI& ui_;
};
