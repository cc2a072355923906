#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AppRequest.h"

/// sigilvault's command line, parsed without a process:
///   sigilvault [--hidden] [--preferences] [--export-keys DIR] [--] [FILE...]
namespace AppCommandLine {

inline constexpr const char* kProgramName = "sigilvault";

/// The option the autostart entry passes.
inline constexpr const char* kHiddenOption = "--hidden";

struct Parsed {
    AppRequest request;
    bool help = false;
    bool version = false;
    /// The option table's sentence when the arguments are not usable; the
    /// program then ends with kUsageErrorStatus (core/OptionTable.h).
    std::optional<std::string> error;
};

/// Reads `arguments` (without the program name) through the application's
/// option table: "--opt value" or "--opt=value", files between them; "--"
/// ends the options, so that a file may begin with "-". Relative paths are
/// taken relative to `workingDirectory` (files and DIR come out absolute).
Parsed parse(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory);

/// The --help text; its option lines come from the option table.
std::string usage(const std::string& programName);

}  // namespace AppCommandLine
