#pragma once

#include <string>
#include <vector>

/// Child processes for the benchmark, measured one by one.
namespace benchprocess {

struct Measured {
    double seconds = 0;   // wall time from start to exit
    long maxRssKiB = 0;   // peak resident set of the child alone
    int exitStatus = -1;  // -1 when killed by a signal
};

/// Runs `argv` (argv[0] is the program path) with standard output discarded
/// unless `keepOutput`, and waits for it.
Measured run(const std::vector<std::string>& argv, bool keepOutput = false);

/// A running sealing service child: started with a pipe on its standard
/// output, from which the "listening on ADDR:PORT" line gives the port.
struct Server {
    int pid = -1;
    int port = 0;
};
Server startSealServer(const std::string& program, const std::string& dataDir);
void stopServer(const Server& server);

}  // namespace benchprocess
