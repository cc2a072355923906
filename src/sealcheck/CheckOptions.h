#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sealcheck {

/// A command line or settings file that cannot be used; what() says why.
class UsageError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// What one run of quorvantis-sealcheck is asked to do.
struct CheckOptions {
    bool help = false;
    bool json = false;  // JSON Lines instead of the explanation
    bool hash = false;  // trees: compare sealed files' content with their seals
    std::optional<std::string> ethereumRpc;
    std::optional<std::filesystem::path> ledger;
    std::optional<std::filesystem::path> publicKey;
    std::optional<std::filesystem::path> seal;  // check the one FILE against this seal
    std::vector<std::string> paths;             // files and directories, in order
};

inline constexpr const char* kProgramName = "quorvantis-sealcheck";

/// Reads the arguments after the program name through the checker's option
/// table: "--opt value" or "--opt=value", paths between them; "--" ends the
/// options. Throws UsageError with the table's wording for an unknown
/// option, a missing or empty value or a node URL that is not http(s), and
/// for no path or --seal with other than one path.
CheckOptions parseCommandLine(const std::vector<std::string>& args);

/// $XDG_CONFIG_HOME/quorvantis/sealcheck.json (~/.config/... when
/// XDG_CONFIG_HOME is unset or relative); empty when neither variable helps.
std::filesystem::path settingsFile();

/// Fills what the command line left unset from the settings file, a JSON
/// object with the optional string members "ethereumRpc", "ledger" and
/// "publicKey". A missing file changes nothing. Throws UsageError naming the
/// file when it cannot be read, is not such an object, or gives a node URL
/// that is not http(s).
void applySettings(CheckOptions& options, const std::filesystem::path& file);

/// The --help text; its option lines come from the option table.
std::string usageText();

}  // namespace sealcheck
