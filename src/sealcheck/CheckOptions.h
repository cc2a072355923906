#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/OptionTable.h"

namespace sealcheck {

/// A command line or settings file that cannot be used; what() says why.
class UsageError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// What a run does with the files it is given.
enum class RunMode {
    Check,         // check them (asking the sources, or offline)
    SaveEvidence,  // write F.sealevidence from the sources
    ExportOts,     // write F.ots from the seal and its evidence
};

/// What one run of quorvantis-sealcheck is asked to do.
struct CheckOptions {
    RunMode mode = RunMode::Check;
    bool offline = false;            // check by the evidence files alone
    bool nodeOnCommandLine = false;  // --ethereum-rpc was given (offline mode uses no other)
    unsigned modeOptions = 0;        // how many of --offline, --save-evidence, --export-ots
    bool help = false;
    bool version = false;
    bool json = false;  // JSON Lines instead of the explanation
    bool hash = false;  // trees: compare sealed files' content with their seals
    std::optional<std::string> ethereumRpc;
    std::optional<std::filesystem::path> ledger;
    std::optional<std::filesystem::path> publicKey;
    std::optional<std::filesystem::path> tsaCa;  // CA certificates of time-stamping authorities
    std::optional<std::filesystem::path> seal;   // check the one FILE against this seal
    std::vector<std::string> paths;              // files and directories, in order
};

inline constexpr const char* kProgramName = "quorvantis-sealcheck";

/// The checker's option table, one row each, filling `options`; also for
/// front ends that hand their options on to runSealCheck.
OptionTable checkOptions(CheckOptions& options);

/// Reads the arguments after the program name through the checker's option
/// table: "--opt value" or "--opt=value", paths between them; "--" ends the
/// options. Throws UsageError with the table's wording for an unknown
/// option, a missing or empty value or a node URL that is not http(s), and
/// for no path, --seal with other than one path, or modes that exclude each
/// other (--save-evidence, --export-ots, --offline; --seal and --hash belong
/// to the plain check).
CheckOptions parseCommandLine(const std::vector<std::string>& args);

/// $XDG_CONFIG_HOME/quorvantis/sealcheck.json (~/.config/... when
/// XDG_CONFIG_HOME is unset or relative); empty when neither variable helps.
std::filesystem::path settingsFile();

/// Fills what the command line left unset from the settings file, a JSON
/// object with the optional string members "ethereumRpc", "ledger",
/// "publicKey" and "tsaCa". A missing file changes nothing. Throws UsageError naming the
/// file when it cannot be read, is not such an object, or gives a node URL
/// that is not http(s).
void applySettings(CheckOptions& options, const std::filesystem::path& file);

/// The --help text; its option lines come from the option table.
std::string usageText();

}  // namespace sealcheck
