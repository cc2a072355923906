#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "client/APICaller.h"
#include "core/Util.h"
#include "engine/FilesystemScanner.h"
#include "support/FakeSealService.h"
#include "support/RecordingUI.h"

using testsupport::FakeSealService;
using testsupport::RecordingUI;

namespace enginetest {

/// Sets the modification time to a fixed base in the past plus `seconds`, so
/// that tests decide "older" and "newer" without sleeping, and everything the
/// scanner writes is newer still.
inline void setTime(const std::filesystem::path& file, int seconds) {
    using namespace std::chrono;
    auto base = std::filesystem::file_time_type::clock::from_sys(sys_seconds{sys_days{year{2020} / 1 / 1}});
    std::filesystem::last_write_time(file, base + std::chrono::seconds(seconds));
}

inline std::string readText(const std::filesystem::path& file) { return Util::readFileAsText(file); }

/// A scanner with a recording UI, talking to `serviceUrl`.
struct ScannerRig {
    explicit ScannerRig(const std::string& serviceUrl, bool keepOldSeals = true, Signer* signer = nullptr)
        : api(serviceUrl, "key", "credential", false, ui), scanner(api, false, ui, signer, keepOldSeals) {}
    RecordingUI ui;
    APICaller api;
    FilesystemScanner scanner;
};

}  // namespace enginetest
