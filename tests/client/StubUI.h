/*
 * Satisfies UIInterface for tests that need a UI but not its output: the notifications do nothing,
 * and the two queries answer with a constant version and the id given at construction.
 */
#pragma once

#include <optional>
#include <string>

#include "core/UIInterface.h"

namespace testsupport {

/// A UIInterface that reports nothing and announces a fixed version and id.
class StubUI : public UIInterface {
public:
    // Pass std::nullopt to play a client without an anonymous id; leaving the argument out gives a
    // fixed id instead.
    explicit StubUI(std::optional<std::string> clientId = "01abc") : clientId_(std::move(clientId)) {}
    void startScan() override {}
    void stopScan() override {}
    void perFileScanned(const FileScanInfo&, bool) override {}
    void showError(const std::string&, bool, bool) override {}
    void showPopup(const std::string&, const std::string&) override {}
    std::string getClientVersion() const override { return "test.client"; }
    std::optional<std::string> getAnonymousClientId() override { return clientId_; }
    void setValidityStatus(const std::filesystem::path&, ValidityStatus) override {}

private:
    std::optional<std::string> clientId_;
};

}  // namespace testsupport
