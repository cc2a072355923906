#include "BenchProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace benchprocess {

namespace {

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

Measured run(const std::vector<std::string>& arguments, bool keepOutput) {
    std::vector<std::string> words = arguments;
    std::vector<char*> argv = pointers(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!keepOutput) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    const auto started = std::chrono::steady_clock::now();
    pid_t child = 0;
    int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("Cannot start " + arguments[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    Measured measured;
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    measured.maxRssKiB = usage.ru_maxrss;
    measured.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return measured;
}

Server startSealServer(const std::string& program, const std::string& dataDir) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("Cannot create a pipe.");
    std::vector<std::string> words = {program, "--port", "0", "--data-dir", dataDir};
    std::vector<char*> argv = pointers(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) throw std::runtime_error("Cannot start " + program);

    std::string line;
    char c = 0;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(pipeFds[0]);
    const size_t colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        throw std::runtime_error("The sealing service did not start: \"" + line + "\"");
    }
    return Server{child, std::stoi(line.substr(colon + 1))};
}

void stopServer(const Server& server) {
    if (server.pid <= 0) return;
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
}

}  // namespace benchprocess
