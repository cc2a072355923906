#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AppRequest.h"

/// sigilvault's command line, parsed without a process:
///   sigilvault [--hidden] [--preferences] [--export-keys DIR] [--] [FILE...]
namespace AppCommandLine {

/// The option the autostart entry passes.
inline constexpr const char* kHiddenOption = "--hidden";

struct Parsed {
    AppRequest request;
    bool help = false;
    /// A sentence for standard error when the arguments are not usable.
    std::optional<std::string> error;
};

/// `arguments` without the program name; relative paths are taken relative
/// to `workingDirectory` (files and DIR come out absolute). "--" ends the
/// options, so that a file may begin with "-".
Parsed parse(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory);

std::string usage(const std::string& programName);

}  // namespace AppCommandLine
