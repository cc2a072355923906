/*
 * Spawns a child whose output is appended to files and follows it to its end through waitpid. The
 * kernel hands out an exit status once, so wait() and running() share reaped_ and status_:
 * whichever collects the status stores it, and later calls answer from there. The same flag keeps
 * signals away from a pid the system may have given to another process. The server wrapper uses
 * testsupport's process helper instead and builds its URL from the port that helper returns.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& args,
                           const fs::path& outFile, const fs::path& errFile, const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Append mode keeps what earlier runs wrote when several children share one file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> argvStore{program.string()};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    // These pointers reach into argvStore's strings, so argvStore must be complete first: growing
    // it later could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code rather than setting errno. Throwing here also means the
    // destructor never runs, so it cannot signal pid -1, which kill() takes as every process it
    // may reach.
    if (rc != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

void ChildProcess::kill(int signal) {
    if (!reaped_) ::kill(pid_, signal);
}

int ChildProcess::wait() {
    if (!reaped_) {
        // A signal caught by the caller interrupts waitpid with EINTR, which says nothing about
        // the child, so the wait starts again.
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool ChildProcess::running() {
    if (reaped_) return false;
    // With WNOHANG waitpid returns 0 while the child still runs and its pid once it has ended.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

namespace {

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

SealServerProcess::SealServerProcess(const fs::path& workDir) : workDir_(workDir) {
    const std::vector<std::string> args{
        "--port", "0", "--data-dir", (workDir / "server-data").string(), "--anchor-interval", "0.2"};
    try {
        auto [process, port] = testsupport::startServerProcess(args, workDir / "server.log");
        process_ = std::move(process);
        url_ = "http://127.0.0.1:" + std::to_string(port) + "/platform";
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string(error.what()) + "\n" + log());
    }
}

SealServerProcess::~SealServerProcess() {
    process_->signal(SIGTERM);
    process_->wait();
}

std::string SealServerProcess::log() const { return readAll(workDir_ / "server.log"); }

PresetCredentials firstPresetCredentials() {
    std::ifstream in(fs::path(QV_SOURCE_DIR) / "config" / "presets.json");
    const nlohmann::json presets = nlohmann::json::parse(in);
    const nlohmann::json& first = presets.at("presets").at(0);
    return {first.at("apiKey").get<std::string>(), first.at("apiCredential").get<std::string>()};
}
