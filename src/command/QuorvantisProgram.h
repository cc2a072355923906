#pragma once

#include <ostream>
#include <string>
#include <vector>

/// Exit statuses shared by the subcommands (each help text says which it uses).
enum QuorvantisStatus : int {
    kDone = 0,         // done: every seal complete, every file verified
    kFailure = 1,      // an error, or a file that did not verify
    kOutstanding = 2,  // seals still outstanding, nothing failed
    kUsage = 3,        // the command line cannot be used (kUsageErrorStatus)
};

inline constexpr const char* kCommandName = "quorvantis";

/// The whole `quorvantis` program: `args` without the program name. Results
/// go to `out`, progress, traces and errors to `err`. `programDirectory` is
/// where the program lies (its sibling programs are looked for there; may be
/// empty). Returns the exit status; `serve` replaces the process.
int runQuorvantis(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const std::string& programDirectory);

/// The text of "quorvantis --help": the subcommands, the common options, the
/// exit statuses and the environment variables.
std::string quorvantisHelp();
