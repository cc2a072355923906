#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sealserver/ServerConfig.h"

namespace sealserver {

/// What the command line asks for; unset members leave the configuration alone.
struct CommandLineOptions {
    bool help = false;
    std::optional<std::string> configFile;
    std::optional<std::string> listenAddress;
    std::optional<int> port;
    std::optional<std::string> basePath;
    std::optional<std::string> dataDir;
    std::optional<double> anchorIntervalSeconds;
    std::optional<std::string> ethereumRpc;
    std::optional<std::string> storeConninfo;
    std::optional<std::string> storeMigrate;     // the SQLite file of "sqlite:PATH"
    std::optional<std::string> exportDevLedger;  // the file to write
};

/// Parses the arguments after the program name ("--opt value" or
/// "--opt=value"). Throws ConfigError for unknown options or bad values.
CommandLineOptions parseCommandLine(const std::vector<std::string>& args);

/// The configuration file (or the built-in development configuration) with
/// the options applied on top, validated, data directory resolved.
ServerConfig resolveConfig(const CommandLineOptions& options);

std::string usageText();

}  // namespace sealserver
