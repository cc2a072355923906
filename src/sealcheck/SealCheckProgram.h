#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sealcheck {

/// Exit statuses of quorvantis-sealcheck.
enum ExitStatus : int {
    kAllVerified = 0,  // every file verified, every file of a tree sealed
    kFailed = 1,       // a file failed, has changed or has a malformed seal
    kNotYet = 2,       // nothing failed, but something is pending, unsealed or not checked
    kUsageError = 3,   // the command line or the settings file cannot be used
};

/// The whole program: `args` without the program name; reports go to `out`,
/// errors to `err`. A command line, setting or key file that cannot be used
/// ends it at once with kUsageError and two lines on `err` (usageErrorText).
/// Returns the exit status.
int runSealCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sealcheck
