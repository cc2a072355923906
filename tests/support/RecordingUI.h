#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/SilentUI.h"

namespace testsupport {

/// A UIInterface that remembers what the engine reported; hooks let a test
/// act in mid-run. Calls may come from the engine's threads: recording is
/// locked, reading the members is for after the run; hasEvent() may also be
/// asked in mid-run.
class RecordingUI : public SilentUI {
public:
    using Status = UIInterface::ValidityStatus;
    using SilentUI::SilentUI;

    void startScan() override {
        std::lock_guard lock(mutex_);
        events.push_back("start");
        ++starts;
    }
    void stopScan() override {
        {
            std::lock_guard lock(mutex_);
            events.push_back("stop");
            ++stops;
        }
        if (onStopScan) onStopScan();
    }
    void perFileScanned(const FileScanInfo& info, bool final) override {
        if (onPerFile) onPerFile(info, final);
        std::lock_guard lock(mutex_);
        ++perFileCalls;
        lastInfo = info;
        if (final) events.push_back("final");
        if (!final) ++progressCalls;
        finals.push_back(final);
    }
    void showError(const std::string& message, bool, bool) override { record("error " + message); }
    void showPopup(const std::string& title, const std::string& text) override {
        record(title + ": " + text);
    }
    void setValidityStatus(const std::filesystem::path& file, Status status) override {
        {
            std::lock_guard lock(mutex_);
            statuses.emplace_back(file, status);
        }
        if (onStatus) onStatus(file, status);
    }

    void filePassedOver(const std::filesystem::path& entry, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        passedOver.emplace_back(entry, reason);
    }
    void waitingForDirectory(const std::filesystem::path& directory) override {
        std::lock_guard lock(mutex_);
        events.push_back("waiting");
        waitedFor.push_back(directory);
    }

    /// Whether `event` has been recorded; safe while the engine runs.
    bool hasEvent(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    /// The statuses reported for `file`, in order. A bare name (no folder
    /// part) matches the reports of any file of that name.
    std::vector<Status> statusesOf(const std::filesystem::path& file) const {
        const bool byName = !file.has_parent_path();
        std::vector<Status> found;
        for (const auto& [reported, status] : statuses)
            if (byName ? reported.filename() == file : reported == file) found.push_back(status);
        return found;
    }

    /// The status reports as (file name, status), in order.
    std::vector<std::pair<std::string, Status>> statusesByName() const {
        std::vector<std::pair<std::string, Status>> named;
        for (const auto& [reported, status] : statuses)
            named.emplace_back(reported.filename().string(), status);
        return named;
    }

    std::function<void(const std::filesystem::path&, Status)> onStatus;
    std::function<void()> onStopScan;
    std::function<void(const FileScanInfo&, bool)> onPerFile;

    std::vector<std::string>
        events;                // "start", "final", "stop", "waiting", "error <message>", "<title>: <text>"
    std::vector<bool> finals;  // the `final` flag of every perFileScanned
    std::vector<std::pair<std::filesystem::path, Status>> statuses;
    std::vector<std::pair<std::filesystem::path, std::string>> passedOver;  // entry, reason
    std::vector<std::filesystem::path> waitedFor;  // the directory of every waitingForDirectory
    FileScanInfo lastInfo;
    int starts = 0;
    int stops = 0;
    int perFileCalls = 0;
    int progressCalls = 0;

private:
    void record(const std::string& event) {
        std::lock_guard lock(mutex_);
        events.push_back(event);
    }
    mutable std::mutex mutex_;
};

}  // namespace testsupport
