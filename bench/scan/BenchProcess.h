#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/SealServiceProcess.h"

/// Child processes for the benchmark, measured one by one, on the test kit's
/// launcher.
namespace benchprocess {

struct Measured {
    double seconds = 0;     // wall time from start to exit
    double cpuSeconds = 0;  // user and system time of the child alone
    long maxRssKiB = 0;     // peak resident set of the child alone
    int exitStatus = -1;    // -1 when killed by a signal
};

/// Runs `argv` (argv[0] is the program, searched in PATH) with standard
/// output discarded unless `keepOutput`, and waits for it.
Measured run(const std::vector<std::string>& argv, bool keepOutput = false);

/// A running local sealing service and its port.
struct Server {
    std::unique_ptr<testsupport::PipedProcess> process;
    int port = 0;
};
/// Starts the built sealing service on an ephemeral port with `dataDir`,
/// anchoring every `anchorInterval`.
Server startSealServer(const std::string& dataDir,
                       std::chrono::milliseconds anchorInterval = std::chrono::seconds(2));
void stopServer(Server& server);

/// User and system time a running process `pid` has used so far, in
/// seconds (from /proc), or -1 when it cannot be read.
double cpuSecondsSoFar(pid_t pid);

}  // namespace benchprocess
