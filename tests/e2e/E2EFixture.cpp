#include "E2EFixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/FilesystemScanner.h"

namespace fs = std::filesystem;

int E2EFixture::sealUntilComplete(int maxRuns) const {
    for (int run = 1; run <= maxRuns; ++run) {
        const testsupport::RunResult result = sealOnce();
        if (result.exitStatus == 0) return run;
        if (result.exitStatus != 2) {
            ADD_FAILURE() << "sealing run " << run << " ended with " << result.exitStatus << ": "
                          << result.err << "\nservice log:\n"
                          << server.log();
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ADD_FAILURE() << "the vault was not sealed after " << maxRuns << " runs";
    return maxRuns;
}

std::vector<std::string> E2EFixture::sealableFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(vault()))
        if (FilesystemScanner::toBeHandled(entry))
            names.push_back(fs::relative(entry.path(), vault()).string());
    std::sort(names.begin(), names.end());
    return names;
}
