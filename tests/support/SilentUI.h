#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/UIInterface.h"

namespace testsupport {

/// A UIInterface that shows nothing, for driving the client or the engine
/// directly. Announces the version "test.client" and, unless a test fixes
/// one, the client id the base class derives from host and user.
class SilentUI : public UIInterface {
public:
    SilentUI() = default;
    /// Announces `clientId` instead (no id at all when nullopt).
    explicit SilentUI(std::optional<std::string> clientId)
        : fixedClientId_(true), clientId_(std::move(clientId)) {}

    void startScan() override {}
    void stopScan() override {}
    void perFileScanned(const FileScanInfo&, bool) override {}
    void showError(const std::string&, bool, bool) override {}
    void showPopup(const std::string&, const std::string&) override {}
    std::string getClientVersion() const override { return "test.client"; }
    std::optional<std::string> getAnonymousClientId() override {
        return fixedClientId_ ? clientId_ : UIInterface::getAnonymousClientId();
    }
    void setValidityStatus(const std::filesystem::path&, ValidityStatus) override {}

private:
    bool fixedClientId_ = false;
    std::optional<std::string> clientId_;
};

}  // namespace testsupport
