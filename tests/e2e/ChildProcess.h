#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/SealServiceProcess.h"

/// A program started in the background, with standard output and standard
/// error going to files. The destructor kills it (SIGKILL) if still running.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& outFile, const std::filesystem::path& errFile,
                 const std::filesystem::path& cwd = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Sends `signal`; does nothing once the process has been waited for.
    void kill(int signal);
    /// Waits for the end; the exit status, or -1 when a signal ended it.
    int wait();
    /// True while the process has not ended (reaps it when it has).
    bool running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

/// The local sealing service on an ephemeral loopback port with a private
/// data directory and a short anchoring interval. Stopped with SIGTERM.
class SealServerProcess {
public:
    explicit SealServerProcess(const std::filesystem::path& workDir);
    ~SealServerProcess();

    /// e.g. http://127.0.0.1:PORT/platform
    const std::string& url() const { return url_; }
    /// The server's log, for failure messages.
    std::string log() const;

private:
    std::filesystem::path workDir_;
    std::unique_ptr<testsupport::PipedProcess> process_;
    std::string url_;
};

/// The API key and credential of the first preset configuration.
struct PresetCredentials {
    std::string apiKey;
    std::string apiCredential;
};
PresetCredentials firstPresetCredentials();
