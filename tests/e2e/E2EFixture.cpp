#include "E2EFixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/Util.h"
#include "engine/CompanionFiles.h"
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

long E2EFixture::registeredHashes() const {
    sqlite3* db = nullptr;
    const std::string file = (work / "server-data" / "seals.sqlite").string();
    long count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(member_count), 0) FROM items", -1, &query, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            count = static_cast<long>(sqlite3_column_int64(query, 0));
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    if (count < 0) ADD_FAILURE() << "cannot read " << file;
    return count;
}

void E2EFixture::sealFiles(const std::vector<std::string>& files, int expectedStatus, int maxRuns) const {
    auto sealed = [&](const std::string& name) {
        const fs::path file = vault() / name;
        if (fs::exists(CompanionFiles::stateFileOf(file)) || !fs::exists(CompanionFiles::sealFileOf(file)))
            return false;
        const auto seal =
            nlohmann::json::parse(Util::readFileAsText(CompanionFiles::sealFileOf(file)), nullptr, false);
        return seal.is_object() && seal.value("isComplete", false);
    };
    for (int run = 1; run <= maxRuns; ++run) {
        if (std::all_of(files.begin(), files.end(), sealed)) return;
        const testsupport::RunResult result = sealOnce();
        if (result.exitStatus != expectedStatus && result.exitStatus != 2) {
            ADD_FAILURE() << "sealing run " << run << " ended with " << result.exitStatus << ": "
                          << result.err;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ADD_FAILURE() << "the files were not sealed after " << maxRuns << " runs";
}
