#include "app/AppCommandLine.h"

namespace AppCommandLine {

namespace {

std::string absolute(const std::string& path, const std::filesystem::path& workingDirectory) {
    return (workingDirectory / path).lexically_normal().string();
}

}  // namespace

Parsed parse(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory) {
    Parsed parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.empty() || argument.front() != '-') {
            parsed.request.files.push_back(absolute(argument, workingDirectory));
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == kHiddenOption) {
            parsed.request.hidden = true;
        } else if (argument == "--preferences") {
            parsed.request.showPreferences = true;
        } else if (argument == "--export-keys" && i + 1 < arguments.size()) {
            parsed.request.exportKeysTo = absolute(arguments[++i], workingDirectory);
        } else if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (argument == "--export-keys") {
            parsed.error = "Option --export-keys needs a directory.";
            return parsed;
        } else {
            parsed.error = "Unknown option " + argument + ".";
            return parsed;
        }
    }
    return parsed;
}

std::string usage(const std::string& programName) {
    return "Usage: " + programName +
           " [OPTION...] [FILE...]\n"
           "Seals a folder continuously and verifies files against their seals.\n"
           "FILE...              verify these files and show the result\n"
           "  --preferences      open the preferences\n"
           "  --export-keys DIR  export the signature key pair into DIR\n"
           "  --hidden           start with the window minimised (used at login)\n"
           "  --help             this help\n"
           "A start while Sigil Vault runs hands its request to the running window.\n";
}

}  // namespace AppCommandLine
