#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sealserver/ServerConfig.h"

namespace sealserver {

/// What the command line asks for; unset members leave the configuration alone.
struct CommandLineOptions {
    bool help = false;
    bool version = false;
    std::optional<std::string> configFile;
    std::optional<std::string> listenAddress;
    std::optional<int> port;
    std::optional<std::string> basePath;
    std::optional<std::string> dataDir;
    std::optional<double> anchorIntervalSeconds;
    std::optional<double> anchorAttemptSeconds;
    std::optional<std::string> ethereumRpc;
    std::optional<std::string> storeConninfo;
    std::optional<std::string> storeMigrate;     // the SQLite file of "sqlite:PATH"
    std::optional<std::string> exportDevLedger;  // the file to write
};

inline constexpr const char* kProgramName = "quorvantis-sealserver";

/// Reads the arguments after the program name through the service's option
/// table ("--opt value" or "--opt=value"); a later option wins over an
/// earlier one. Throws OptionError for an unknown option, a missing or
/// malformed value, or an argument that is no option.
CommandLineOptions parseCommandLine(const std::vector<std::string>& args);

/// The configuration file (or the built-in development configuration) with
/// the options applied on top, validated, data directory resolved. Throws
/// ConfigError.
ServerConfig resolveConfig(const CommandLineOptions& options);

/// The --help text; its option lines come from the option table.
std::string usageText();

}  // namespace sealserver
