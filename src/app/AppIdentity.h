#pragma once

#include <string>

/// The application's names, as the windows, the exported key files and the
/// desktop integration use them.
namespace AppIdentity {

/// The reverse-domain id: desktop entry, autostart entry and icon names.
inline constexpr const char* kApplicationId = "com.quorvantis.SigilVault";
/// The display name when the application sets none.
inline constexpr const char* kDefaultDisplayName = "Sigil Vault";

/// The first non-empty of `applicationDisplayName` and `applicationName`,
/// else "Sigil Vault".
std::string displayNameFrom(const std::string& applicationDisplayName, const std::string& applicationName);

/// `displayName` with every character other than the ASCII letters, "_",
/// "-", "." and "," removed (digits and spaces go too): "Sigil Vault"
/// becomes "SigilVault".
std::string fileNameForm(const std::string& displayName);

/// `text` with every "${appName}" replaced by `displayName`, then every
/// "${appNameForFilepath}" by its file-name form.
std::string expandVariables(const std::string& text, const std::string& displayName);

}  // namespace AppIdentity
