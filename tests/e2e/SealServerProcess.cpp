#include "SealServerProcess.h"

#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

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
