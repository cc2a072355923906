/*
 * Takes the engine's calls to the user interface and keeps them as lists and counters that a test
 * can compare afterwards. Calls that write take the mutex, since they may come from several
 * threads. The public members and statusesOf read without it, so they are meant for the time after
 * the calls have ended.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/UIInterface.h"

/// Records what the engine reports; hooks let a test act in mid-scan.
class RecordingUI : public UIInterface {
public:
    using Status = UIInterface::ValidityStatus;

    void startScan() override { record("start"); }
    void stopScan() override { record("stop"); }
    void perFileScanned(const FileScanInfo& info, bool final) override {
        std::lock_guard lock(mutex);
        ++perFileCalls;
        lastInfo = info;
        // Only the final call enters `events`, which keeps that list independent of the number of
        // entries walked.
        if (final) events.push_back("final");
        if (!final) ++progressCalls;
        finals.push_back(final);
    }
    void showError(const std::string& message, bool, bool) override { record("error " + message); }
    void showPopup(const std::string& title, const std::string& text) override { record(title + ": " + text); }
    std::string getClientVersion() const override { return "engine-tests"; }
    void setValidityStatus(const std::filesystem::path& file, Status status) override {
        {
            std::lock_guard lock(mutex);
            // Only the file name is kept, so equal names in different directories fall together in
            // statusesOf.
            statuses.emplace_back(file.filename().string(), status);
        }
        // Called after the lock is released: a hook that calls back into this object would
        // otherwise deadlock, as the mutex is not recursive.
        if (onStatus) onStatus(file, status);
    }

    /// The status calls for `name` (a file name), in order.
    std::vector<Status> statusesOf(const std::string& name) const {
        std::vector<Status> found;
        for (const auto& [file, status] : statuses) {
            if (file == name) found.push_back(status);
        }
        return found;
    }

    std::function<void(const std::filesystem::path&, Status)> onStatus;
    std::vector<std::string> events;  // "start", "final", "stop", ...
    std::vector<bool> finals;         // the `final` flag of every perFileScanned
    std::vector<std::pair<std::string, Status>> statuses;
    FileScanInfo lastInfo;
    int perFileCalls = 0;
    int progressCalls = 0;

private:
    void record(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::mutex mutex;
};
