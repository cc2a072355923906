/*
 * Runs an action in a forked child and carries its outcome back over a pipe. The child first
 * applies the requested surroundings to itself, then runs the action, writes one report and leaves
 * through _exit. The parent reads the pipe to its end, reaps the child, and builds the
 * ForkedOutcome from the report and the exit status together.
 */
#include "support/ForkedRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

#include "core/FileDescriptor.h"

namespace testsupport {
namespace {

// The child's report: one status byte ('T' threw, 'R' returned), then the message.
void report(int fd, char status, const std::string& message) {
    std::string text(1, status);
    text += message;
    writeAll(fd, text.data(), text.size());
}

[[noreturn]] void runChild(int fd, const std::function<std::string()>& action, const ForkOptions& options) {
    if (options.fileSizeLimit) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit),
                           static_cast<rlim_t>(*options.fileSizeLimit)};
        // Leaving with status 3 and no report makes the parent see a crash, so a failed setup is
        // not taken for an outcome of the action.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    }
    if (options.standardInput) {
        const int input = ::open(options.standardInput->c_str(), O_RDONLY);
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0) ::_exit(3);
        ::close(input);
    }
    try {
        report(fd, 'R', action());
    } catch (const std::exception& error) {
        report(fd, 'T', error.what());
    }
    // No destructors of the parent's objects, no gtest output from the child.
    ::_exit(0);
}

}  // namespace

ForkedOutcome runForked(const std::function<std::string()>& action, const ForkOptions& options) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(pipeFds[0]);
        // Never returns, so the child cannot run on into the parent's half below.
        runChild(pipeFds[1], action, options);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    // End of file arrives only when no write end is left open, hence the close above. Reading
    // comes before waitpid because a child with a report larger than the pipe's buffer would block
    // in write and never exit.
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ForkedOutcome outcome;
    // A report has at least its status byte: "R" alone is a normal return with an empty message,
    // while "Tdisk full" gives threw and "disk full".
    if (text.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.crashed = true;
        return outcome;
    }
    outcome.threw = text[0] == 'T';
    outcome.message = text.substr(1);
    return outcome;
}

ForkedOutcome runWithFileSizeLimit(std::size_t limitBytes, const std::function<void()>& action) {
    ForkOptions options;
    options.fileSizeLimit = limitBytes;
    return runForked(
        [&action] {
            action();
            return std::string();
        },
        options);
}

}  // namespace testsupport
