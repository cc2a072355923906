#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

/// A child process whose standard output can be read line by line.
class PipedProcess {
public:
    /// Standard error goes to `errorFile` when given, else to the test's own.
    PipedProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& errorFile = {});
    ~PipedProcess();  // SIGKILL if still running
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    /// The next line of standard output, or nullopt at its end or after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void signal(int signalNumber);
    /// Waits for the end; the exit status, or -signal when killed.
    int wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string buffered_;
    bool finished_ = false;
};

/// Starts the local sealing service binary with `args` (which choose port 0
/// for an ephemeral one) and waits for its "listening on" line; returns the
/// process and its port. Its log goes to `errorFile` when given.
std::pair<std::unique_ptr<PipedProcess>, int> startServerProcess(const std::vector<std::string>& args,
                                                                 const std::filesystem::path& errorFile = {});

}  // namespace testsupport
