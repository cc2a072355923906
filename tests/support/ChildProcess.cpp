/*
 * Starts a child with posix_spawnp, connects its three standard streams as asked and follows it
 * until it ends. The constructor gathers file actions, arguments and environment, spawns, and
 * keeps the parent's pipe ends. After that reap is the one place that collects the child: running,
 * wait and the destructor go through it, and the flag it sets stops later signals to a process id
 * the system may have given to another process. readLine suits a dialogue with a running child,
 * communicate a single exchange up to the end of its output.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

// Resetting the descriptor to -1 makes a second call harmless; otherwise it could close an
// unrelated file that has since received the same number.
void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Connects `target` of the child as `stream` says; returns the parent's end
// of a pipe, or -1.
int connect(posix_spawn_file_actions_t& actions, int target, const ChildStream& stream,
            std::vector<int>& childEnds) {
    switch (stream.kind) {
        case ChildStream::Kind::Inherit:
            return -1;
        case ChildStream::Kind::Null:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                             target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
            return -1;
        case ChildStream::Kind::File:
            // In append mode each write goes to the current end of the file, so two streams sent
            // to one file do not overwrite each other.
            posix_spawn_file_actions_addopen(&actions, target, stream.file.c_str(),
                                             O_WRONLY | O_CREAT | (stream.truncate ? O_TRUNC : O_APPEND),
                                             0600);
            return -1;
        case ChildStream::Kind::Pipe: {
            int ends[2];
            // Close-on-exec keeps these descriptors out of children, where a stray copy of a write
            // end would hold back end of file. The copy made by dup2 does not carry the flag, so
            // the child's standard stream stays open.
            if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            const bool input = target == STDIN_FILENO;
            posix_spawn_file_actions_adddup2(&actions, input ? ends[0] : ends[1], target);
            // The child's end has to stay open until the spawn has duplicated it; the constructor
            // closes it afterwards.
            childEnds.push_back(input ? ends[0] : ends[1]);
            return input ? ends[1] : ends[0];
        }
    }
    return -1;
}

// "A=b=c" gives "A"; an entry without an equals sign is its own name.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment, with the `extra` entries in place of inherited
// ones of the same name (the C library's getenv finds the first entry).
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::set<std::string> replaced;
    for (const std::string& entry : extra) replaced.insert(nameOf(entry));
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!replaced.contains(nameOf(*entry))) environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ChildOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> childEnds;
    inFd_ = connect(actions, STDIN_FILENO, options.in, childEnds);
    outFd_ = connect(actions, STDOUT_FILENO, options.out, childEnds);
    errFd_ = connect(actions, STDERR_FILENO, options.err, childEnds);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings of words, so words must be complete before the pointers are
    // taken and must outlive the spawn. The same holds for envp and environment.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = childEnvironment(options.extraEnvironment);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // posix_spawnp returns the error number instead of setting errno, which is why strerror gets
    // rc below.
    const int rc = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept the write end of an output pipe, its own reads would never meet end of
    // file.
    for (int fd : childEnds) ::close(fd);
    // The destructor does not run when a constructor throws, so the pipe ends are closed here.
    if (rc != 0) {
        closeIfOpen(inFd_);
        closeIfOpen(outFd_);
        closeIfOpen(errFd_);
        reaped_ = true;
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    closeIfOpen(inFd_);
    closeIfOpen(outFd_);
    closeIfOpen(errFd_);
}

void ChildProcess::signal(int signalNumber) {
    if (!reaped_) ::kill(pid_, signalNumber);
}

void ChildProcess::reap(int options) {
    struct rusage usage {};
    pid_t got;
    // An interrupted wait is repeated. With WNOHANG a result of 0 means the child is still
    // running, and nothing is recorded.
    while ((got = ::wait4(pid_, &status_, options, &usage)) < 0 && errno == EINTR) {
    }
    // A failed wait also counts as reaped, so later calls do not wait again for a child that
    // cannot be collected; the usage figures are then zero.
    if (got == pid_ || got < 0) {
        reaped_ = true;
        maxRssKiB_ = usage.ru_maxrss;
        cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
}

bool ChildProcess::running() {
    if (!reaped_) reap(WNOHANG);
    return !reaped_;
}

int ChildProcess::wait() {
    if (!reaped_) reap(0);
    // An exit status of 3 gives 3; a child ended by SIGKILL gives -9.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    // A fixed deadline makes the timeout cover the whole call, however many partial reads it
    // takes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer comes first, since one read may bring several lines: from "a\nb" this returns
        // "a" and keeps "b" for the next call.
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || outFd_ < 0) return std::nullopt;
        pollfd fd{outFd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(outFd_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

// Appends to out and err without clearing them. SIGPIPE stays ignored in the whole process from
// here on, so writing to a child that has closed its input gives an error instead of ending the
// test program.
void ChildProcess::communicate(const std::string& input, std::string& out, std::string& err) {
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (input.empty()) closeIfOpen(inFd_);
    char buffer[65536];
    // A finished stream leaves the loop by being closed and set to -1. Once both outputs have
    // ended, input not yet written is dropped.
    while (outFd_ >= 0 || errFd_ >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
        if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
        if (inFd_ >= 0) fds[n++] = {inFd_, POLLOUT, 0};
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd_) {
                const ssize_t w = ::write(inFd_, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // Closing tells the child that its input is complete. A write error closes the
                // pipe too and is not reported.
                if (w < 0 || written == input.size()) closeIfOpen(inFd_);
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            const bool isOut = fds[i].fd == outFd_;
            if (got > 0) {
                (isOut ? out : err).append(buffer, static_cast<std::size_t>(got));
            } else {
                // End of file and a read error are treated alike: the stream is finished.
                closeIfOpen(isOut ? outFd_ : errFd_);
            }
        }
    }
    closeIfOpen(inFd_);
}

}  // namespace testsupport
