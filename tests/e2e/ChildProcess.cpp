#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& args,
                           const fs::path& outFile, const fs::path& errFile, const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> argvStore{program.string()};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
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
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool ChildProcess::running() {
    if (reaped_) return false;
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
    process_ = std::make_unique<ChildProcess>(testsupport::binPath("quorvantis-sealserver"), args,
                                              workDir / "server.out", workDir / "server.log");
    const std::string marker = "listening on ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = readAll(workDir / "server.out");
        const auto at = out.find(marker);
        const auto end = out.find('\n', at);
        if (at != std::string::npos && end != std::string::npos) {
            const std::string address = out.substr(at + marker.size(), end - at - marker.size());
            url_ = "http://" + address + "/platform";
            return;
        }
        if (!process_->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    process_.reset();
    throw std::runtime_error("the sealing service did not start: " + log());
}

SealServerProcess::~SealServerProcess() {
    process_->kill(SIGTERM);
    process_->wait();
}

std::string SealServerProcess::log() const { return readAll(workDir_ / "server.log"); }

PresetCredentials firstPresetCredentials() {
    std::ifstream in(fs::path(QV_SOURCE_DIR) / "config" / "presets.json");
    const nlohmann::json presets = nlohmann::json::parse(in);
    const nlohmann::json& first = presets.at("presets").at(0);
    return {first.at("apiKey").get<std::string>(), first.at("apiCredential").get<std::string>()};
}
