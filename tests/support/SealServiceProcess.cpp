#include "support/SealServiceProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <stdexcept>

#include "support/TestSupport.h"

extern char** environ;

namespace testsupport {

PipedProcess::PipedProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& errorFile) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> store{program.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
    }
    outFd_ = out[0];
}

PipedProcess::~PipedProcess() {
    if (!finished_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (outFd_ >= 0) close(outFd_);
}

std::optional<std::string> PipedProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{outFd_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(outFd_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

void PipedProcess::signal(int signalNumber) { ::kill(pid_, signalNumber); }

int PipedProcess::wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) < 0) return -1;
    finished_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::pair<std::unique_ptr<PipedProcess>, int> startServerProcess(const std::vector<std::string>& args,
                                                                 const std::filesystem::path& errorFile) {
    auto child = std::make_unique<PipedProcess>(binPath("quorvantis-sealserver"), args, errorFile);
    static const std::regex listening(R"(^listening on 127\.0\.0\.1:(\d+)$)");
    const auto line = child->readLine(std::chrono::seconds(30));
    std::smatch match;
    if (!line || !std::regex_match(*line, match, listening))
        throw std::runtime_error("the service did not report its port: " + line.value_or("(nothing)"));
    return {std::move(child), std::stoi(match[1].str())};
}

}  // namespace testsupport
