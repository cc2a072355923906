/*
 * Runs the sealing service as a child process for as long as its object lives, on a port the
 * system picks, and builds the URL from that port. It also hands tests the service's log and the
 * first preset's credentials.
 */
#include "SealServerProcess.h"

#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

SealServerProcess::SealServerProcess(const fs::path& workDir) : workDir_(workDir) {
    const std::vector<std::string> args{
        "--port", "0", "--data-dir", (workDir / "server-data").string(), "--anchor-interval", "0.2"};
    try {
        auto [process, port] = testsupport::startServerProcess(args, workDir / "server.log");
        process_ = std::move(process);
        url_ = "http://127.0.0.1:" + std::to_string(port) + "/platform";
    } catch (const std::runtime_error& error) {
        // The log is added because the scratch folder holding it may be gone when the failure is
        // read.
        throw std::runtime_error(std::string(error.what()) + "\n" + log());
    }
}

SealServerProcess::~SealServerProcess() {
    // Runs only after a constructor that succeeded, so process_ is set. Waiting ensures the
    // service has ended before its folder is removed.
    process_->signal(SIGTERM);
    process_->wait();
}

std::string SealServerProcess::log() const {
    try {
        return Util::readFileAsText(workDir_ / "server.log");
    } catch (const ProcessingException&) {
        return "(no log)";
    }
}

PresetCredentials firstPresetCredentials() {
    std::ifstream in(fs::path(QV_SOURCE_DIR) / "config" / "presets.json");
    const nlohmann::json presets = nlohmann::json::parse(in);
    const nlohmann::json& first = presets.at("presets").at(0);
    return {first.at("apiKey").get<std::string>(), first.at("apiCredential").get<std::string>()};
}
