#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

/// Where one standard stream of a child goes.
struct ChildStream {
    enum class Kind { Inherit, Null, Pipe, File };
    Kind kind = Kind::Inherit;
    std::filesystem::path file;  // for File: created, or appended to
    bool truncate = false;       // for File: start the file empty

    static ChildStream inherit() { return {}; }
    static ChildStream null() { return {Kind::Null, {}, false}; }
    static ChildStream pipe() { return {Kind::Pipe, {}, false}; }
    static ChildStream appendTo(std::filesystem::path file) { return {Kind::File, std::move(file), false}; }
    static ChildStream replace(std::filesystem::path file) { return {Kind::File, std::move(file), true}; }
};

struct ChildOptions {
    ChildStream in = ChildStream::null();
    ChildStream out = ChildStream::inherit();
    ChildStream err = ChildStream::inherit();
    std::filesystem::path workingDirectory;  // empty: the test's own
    // "NAME=value" entries added to the inherited environment; each replaces
    // an inherited entry of the same name, so that a variable the caller's
    // shell exports cannot change what a test sets up.
    std::vector<std::string> extraEnvironment;
};

/// The one launcher of child processes for tests and benchmarks: starts
/// `program` (searched in PATH when it has no slash) with `args`, no shell.
/// The destructor kills a child still running (SIGKILL) and reaps it.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ChildOptions& options = {});
    virtual ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    /// Sends `signalNumber`; nothing once the child has been reaped.
    void signal(int signalNumber);
    /// True while the child has not ended (reaps it when it has).
    bool running();
    /// Waits for the end: the exit status, or minus the signal that ended it.
    int wait();
    /// The child's peak resident set in KiB, once it has been waited for.
    long maxRssKiB() const { return maxRssKiB_; }
    /// The child's user and system time in seconds, once it has been waited for.
    double cpuSeconds() const { return cpuSeconds_; }

    /// The next line of a piped standard output, or nullopt at its end or
    /// after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    /// Feeds `input` to a piped standard input (then closes it) and reads
    /// the piped standard output and error to their ends.
    void communicate(const std::string& input, std::string& out, std::string& err);

private:
    void reap(int options);

    pid_t pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string buffered_;
    bool reaped_ = false;
    int status_ = 0;
    long maxRssKiB_ = 0;
    double cpuSeconds_ = 0;
};

}  // namespace testsupport
