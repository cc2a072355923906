#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/SealServiceProcess.h"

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
