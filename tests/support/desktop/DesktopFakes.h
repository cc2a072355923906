#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/MainWindowView.h"
#include "desktop/platform/AlertPresenter.h"
#include "desktop/platform/DiskCounters.h"
#include "desktop/platform/FileOpener.h"
#include "desktop/platform/Notifier.h"
#include "desktop/platform/PreferencesStore.h"

/// The main window's controls as plain state, with the counter texts shown.
class RecordingWindow : public MainWindowView {
public:
    bool spinnerAnimating = false;
    bool stampIconVisible = false;
    bool progressVisible = true;
    bool progressAnimating = false;
    uint64_t maximum = 0;
    bool indeterminate = false;
    uint64_t value = 0;
    std::vector<CounterTexts> counters;
    std::string diskRead;
    std::string diskWrite;
    int diskUpdates = 0;
    int activeOperations = 0;

    void setSpinnerAnimating(bool animating) override { spinnerAnimating = animating; }
    void setStampIconVisible(bool visible) override { stampIconVisible = visible; }
    void setProgressVisible(bool visible) override { progressVisible = visible; }
    void setProgressAnimating(bool animating) override { progressAnimating = animating; }
    void setProgressMaximum(uint64_t newMaximum) override { maximum = newMaximum; }
    uint64_t progressMaximum() const override { return maximum; }
    void setProgressIndeterminate(bool newIndeterminate) override { indeterminate = newIndeterminate; }
    bool isProgressIndeterminate() const override { return indeterminate; }
    void setProgressValue(uint64_t newValue) override { value = newValue; }
    void showCounters(const CounterTexts& texts) override { counters.push_back(texts); }
    void showDiskStatistics(const std::string& readText, const std::string& writeText) override {
        diskRead = readText;
        diskWrite = writeText;
        ++diskUpdates;
    }
    void operationActive() override { ++activeOperations; }
    void operationInactive() override { --activeOperations; }
};

/// Records the alerts and answers them from a script (0, the first button,
/// when the script is empty).
class ScriptedAlerts : public AlertPresenter {
public:
    std::vector<Alert> shown;
    std::deque<int> answers;

    int run(const Alert& alert) override {
        shown.push_back(alert);
        if (answers.empty()) return 0;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

/// Records the notifications instead of showing them.
class RecordingNotifier : public Notifier {
public:
    std::vector<Notification> sent;
    void notify(const Notification& notification) override { sent.push_back(notification); }

    /// The summaries of those of `topic`, in order.
    std::vector<std::string> summaries(const std::string& topic) const {
        std::vector<std::string> found;
        for (const Notification& notification : sent)
            if (notification.topic == topic) found.push_back(notification.summary);
        return found;
    }
};

/// Disk counters set by the test; none when `totals` is empty.
class FakeDiskCounters : public DiskCounters {
public:
    std::optional<Totals> totals;
    std::optional<Totals> read() override { return totals; }
};

/// Preferences in memory; `available` false makes the store count as missing.
class MemoryPreferences : public PreferencesStore {
public:
    std::map<std::string, std::string> values;
    bool available = true;

    bool sync() override { return available; }
    std::optional<std::string> read(const std::string& key) const override {
        auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void write(const std::string& key, const std::string& value) override { values[key] = value; }
    void remove(const std::string& key) override { values.erase(key); }
};

/// Records the files it is asked to open; answers `succeeds`.
class RecordingFileOpener : public FileOpener {
public:
    std::vector<std::filesystem::path> opened;
    bool succeeds = true;

    bool open(const std::filesystem::path& file) override {
        opened.push_back(file);
        return succeeds;
    }
};
