/*
 * Turns the argument list into a Parsed through one option table whose callbacks write straight
 * into it. parse runs the arguments through that table and turns an OptionError into Parsed::error
 * instead of letting it out. usage builds the same table for its help text, so a new row in
 * appOptions reaches both.
 */
#include "app/AppCommandLine.h"

#include "core/OptionTable.h"

namespace AppCommandLine {

namespace {

// An absolute `path` replaces the working directory under operator/. Normalising is purely
// textual, so the file need not exist and links are not resolved: "../b.txt" in "/home/a" becomes
// "/home/b.txt".
std::string absolute(const std::string& path, const std::filesystem::path& workingDirectory) {
    return (workingDirectory / path).lexically_normal().string();
}

// The application's options, one row each, filling `parsed`.
OptionTable appOptions(Parsed& parsed, const std::filesystem::path& workingDirectory) {
    // The callbacks hold `parsed` by reference, so it must outlive the table.
    OptionTable table;
    table.flag("--preferences", "open the preferences", [&parsed] { parsed.request.showPreferences = true; });
    table.value("--export-keys", "DIR", "export the signature key pair into DIR",
                [&parsed, workingDirectory](const std::string& directory) {
                    parsed.request.exportKeysTo = absolute(directory, workingDirectory);
                });
    table.flag(kHiddenOption, "start with the window minimised (used at login)",
               [&parsed] { parsed.request.hidden = true; });
    table.flag("--help", "this help", [&parsed] { parsed.help = true; }).alias("-h", "--help");
    table.flag("--version", "the version of the program and of its libraries",
               [&parsed] { parsed.version = true; });
    return table;
}

}  // namespace

Parsed parse(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory) {
    Parsed parsed;
    try {
        appOptions(parsed, workingDirectory).read(arguments, [&](const std::string& file) {
            parsed.request.files.push_back(absolute(file, workingDirectory));
        });
    } catch (const OptionError& error) {
        // Fields set before the error keep their values, so check `error` before using the
        // request.
        parsed.error = error.what();
    }
    return parsed;
}

std::string usage(const std::string& programName) {
    // Only gives the callbacks something to bind to; no argument is read here, so "/" is never
    // joined with a path.
    Parsed unused;
    return "Usage: " + programName +
           " [OPTION...] [--] [FILE...]\n"
           "Seals a folder continuously and verifies files against their seals: each FILE\n"
           "is verified and the result shown.\n"
           "\n" +
           appOptions(unused, "/").helpText() +
           "\n"
           "A start while Sigil Vault runs hands its request to the running window.\n"
           "Exit status: 0 when the window is closed or the request was handed over, 1 when\n"
           "the running window does not answer, 3 when the command line cannot be used.\n";
}

}  // namespace AppCommandLine
