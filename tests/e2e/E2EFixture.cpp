/*
 * Runs the programs against the fixture's local service and reads back what they left behind.
 * Sealing takes several runs, since one registers files and a later one fetches the finished
 * seals, so the helpers repeat it with short pauses, going by exit status or by the seals on disk.
 * Command runs get the service's address and credentials through an environment that also keeps
 * them within the work folder. Problems are mostly recorded as non-fatal failures, so a caller
 * continues after them.
 */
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

// Status 0 ends the loop, 2 calls for another run, and anything else is recorded along with the
// service's log. The number of runs is returned after a failure too, so it does not tell success
// from failure.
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
    // Directory iteration has no fixed order; sorting lets tests compare two lists directly.
    std::sort(names.begin(), names.end());
    return names;
}

long E2EFixture::registeredHashes() const {
    sqlite3* db = nullptr;
    const std::string file = (work / "server-data" / "seals.sqlite").string();
    // Stays -1 unless a row is read, which separates a failed read from an empty table: SUM over
    // no rows is NULL, and COALESCE turns that into 0.
    long count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(member_count), 0) FROM items", -1, &query, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            count = static_cast<long>(sqlite3_column_int64(query, 0));
        sqlite3_finalize(query);
    }
    // Called even when opening failed, since SQLite usually hands out a handle then too; closing a
    // null one does nothing.
    sqlite3_close(db);
    if (count < 0) ADD_FAILURE() << "cannot read " << file;
    return count;
}

// Unlike sealUntilComplete, looks only at the named files. Another file in the vault may keep
// failing, and `expectedStatus` is the status such runs end with. The files are checked before
// each run, so nothing is started when they are already sealed.
void E2EFixture::sealFiles(const std::vector<std::string>& files, int expectedStatus, int maxRuns) const {
    auto sealed = [&](const std::string& name) {
        const fs::path file = vault() / name;
        if (fs::exists(CompanionFiles::stateFileOf(file)) || !fs::exists(CompanionFiles::sealFileOf(file)))
            return false;
        // Parsing without exceptions turns unreadable text into a value that is no object, so such
        // a seal counts as not finished. The is_object test must come first, as value() throws on
        // other types.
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

// Both "{}\n{}" and "{}\n{}\n" give two records: a missing last line break is accepted, and a
// final one adds no empty record. A line that is no object fails the test but still takes its
// place, so the indexes of later records hold.
std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> records;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        const std::string line =
            out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(record.is_object()) << "not a JSON object: " << line;
        records.push_back(std::move(record));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return records;
}

std::vector<std::string> E2EFixture::commandEnvironment() const {
    return {"QUORVANTIS_SERVER=" + server.url(), "QUORVANTIS_API_KEY=" + credentials.apiKey,
            "QUORVANTIS_API_CREDENTIAL=" + credentials.apiCredential, "HOME=" + (work / "home").string(),
            "XDG_CONFIG_HOME=" + (work / "config").string(), "XDG_DATA_HOME=" + (work / "data").string(),
            // No session bus: the key store falls back to its file.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (work / "no-bus").string()};
}

testsupport::RunResult E2EFixture::quorvantis(const std::vector<std::string>& args, const fs::path& cwd,
                                              const std::vector<std::string>& extraEnv) const {
    // An entry of `extraEnv` replaces the fixture's own of the same name.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // With one extra entry for QUORVANTIS_SERVER, the fixture's entry of that name is left out and
    // its other six are added.
    std::vector<std::string> env = extraEnv;
    for (const std::string& entry : commandEnvironment())
        if (std::none_of(extraEnv.begin(), extraEnv.end(),
                         [&](const std::string& extra) { return nameOf(extra) == nameOf(entry); }))
            env.push_back(entry);
    return testsupport::runProgram(testsupport::binPath("quorvantis"), args, "",
                                   cwd.empty() ? work.path() : cwd, env);
}
