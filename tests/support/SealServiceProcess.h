#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"

namespace testsupport {

/// A child process whose standard output can be read line by line, standard
/// error going to `errorFile` when given (else to the test's own).
class PipedProcess : public ChildProcess {
public:
    PipedProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& errorFile = {});
};

/// Starts the local sealing service binary with `args` (which choose port 0
/// for an ephemeral one) and waits for its "listening on" line; returns the
/// process and its port. Its log goes to `errorFile` when given.
std::pair<std::unique_ptr<PipedProcess>, int> startServerProcess(const std::vector<std::string>& args,
                                                                 const std::filesystem::path& errorFile = {});

}  // namespace testsupport
