#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "SealServerProcess.h"
#include "support/TestSupport.h"

/// Every line of `out` parsed as one JSON object; a line that is not one
/// fails the test (JSON Lines must hold nothing else).
std::vector<nlohmann::json> jsonLines(const std::string& out);

/// A scratch vault folder and the real sealing service, driven through the
/// real console executables.
class E2EFixture : public ::testing::Test {
protected:
    E2EFixture() : server(work.path()), credentials(firstPresetCredentials()) {}

    std::filesystem::path vault() const { return work / "vault"; }

    std::vector<std::string> serviceOptions() const {
        return {"--server",         server.url(),      "--apiKey",
                credentials.apiKey, "--apiCredential", credentials.apiCredential};
    }

    /// One run of quorvantis-cli --sealDirectory vault.
    testsupport::RunResult sealOnce(bool reportScanResult = true, bool verbose = false) const {
        std::vector<std::string> args = serviceOptions();
        args.insert(args.end(), {"--sealDirectory", vault().string()});
        if (reportScanResult) args.push_back("--reportScanResult");
        if (verbose) args.push_back("--verbose");
        return testsupport::runProgram(testsupport::binPath("quorvantis-cli"), args);
    }

    /// Repeats sealOnce until it reports every seal complete; returns the
    /// number of runs. Fails the test on an error or after `maxRuns`.
    int sealUntilComplete(int maxRuns = 100) const;

    /// quorvantis-sealdir with the given file names, run inside the vault.
    testsupport::RunResult verifyFiles(const std::vector<std::string>& names, bool verbose = false) const {
        std::vector<std::string> args = serviceOptions();
        if (verbose) args.push_back("--verbose");
        args.insert(args.end(), names.begin(), names.end());
        return testsupport::runProgram(testsupport::binPath("quorvantis-sealdir"), args, "", vault());
    }

    /// The environment of a `quorvantis` run against this fixture's service:
    /// QUORVANTIS_SERVER and its credential, private XDG folders under the
    /// scratch folder, and no Secret Service (the key lives in a file).
    std::vector<std::string> commandEnvironment() const;

    /// `quorvantis ARGS` in `cwd` (default: the scratch folder) with
    /// commandEnvironment() and `extraEnv`, whose entries replace the fixture's own.
    testsupport::RunResult quorvantis(const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd = {},
                                      const std::vector<std::string>& extraEnv = {}) const;

    /// Names of the files to be sealed below the vault, relative to it.
    std::vector<std::string> sealableFiles() const;

    /// Hashes the service has registered so far, read from its database:
    /// a file registered twice, or an orphaned registration, shows here.
    long registeredHashes() const;

    /// Repeats sealOnce while `files` (relative to the vault) still lack a
    /// complete seal; each run must end with `expectedStatus` or 2 (work
    /// outstanding). Fails the test after `maxRuns`.
    void sealFiles(const std::vector<std::string>& files, int expectedStatus, int maxRuns = 60) const;

    testsupport::ScratchDir work;
    SealServerProcess server;
    PresetCredentials credentials;
};
