#pragma once

#include <optional>
#include <string>
#include <vector>

/// What one start of sigilvault asks for. The first start carries it out;
/// a later start hands it to the running one (InstanceChannel).
struct AppRequest {
    /// Absolute paths of files to verify.
    std::vector<std::string> files;
    /// Started at login: the window starts minimised.
    bool hidden = false;
    /// Open the preferences window.
    bool showPreferences = false;
    /// Export the signing key pair into this absolute directory.
    std::optional<std::string> exportKeysTo;

    bool operator==(const AppRequest&) const = default;
};
