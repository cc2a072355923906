/*
 * Stores the engine's reports in plain members that a test reads afterwards, and lets it hook into
 * the scan through two optional callbacks. Only the status list is written under the mutex;
 * statusesOf takes no lock, so call it once verification has returned.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/UIInterface.h"

/// A UIInterface that remembers what the engine reported.
class RecordingUI : public UIInterface {
public:
    using Status = UIInterface::ValidityStatus;

    void startScan() override { ++starts; }
    void stopScan() override {
        // Counted before the callback runs, so the callback already sees this stop.
        ++stops;
        if (onStopScan) onStopScan();
    }
    void perFileScanned(const FileScanInfo& info, bool final) override {
        if (onPerFile) onPerFile(info, final);
        // Only final reports are stored, so the size of finals is their number.
        if (final) finals.push_back(true);
    }
    void showError(const std::string&, bool, bool) override {}
    void showPopup(const std::string&, const std::string&) override {}
    std::string getClientVersion() const override { return "verification-tests"; }
    std::optional<std::string> getAnonymousClientId() override { return std::nullopt; }
    void setValidityStatus(const std::filesystem::path& file, Status status) override {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.emplace_back(file, status);
    }

    /// Statuses reported for `file`, in order.
    std::vector<Status> statusesOf(const std::filesystem::path& file) const {
        std::vector<Status> found;
        // Paths are compared as written, without resolving them on disk.
        for (const auto& [path, status] : statuses)
            if (path == file) found.push_back(status);
        return found;
    }

    int starts = 0;
    int stops = 0;
    std::vector<bool> finals;
    std::vector<std::pair<std::filesystem::path, Status>> statuses;
    std::function<void()> onStopScan;
    std::function<void(const FileScanInfo&, bool)> onPerFile;

private:
    std::mutex mutex;
};
