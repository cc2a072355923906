#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "desktop/platform/DirectoryWatcher.h"

/// DirectoryWatcher that records what it was asked and fires on demand.
class FakeWatcher : public DirectoryWatcher {
public:
    struct Log {
        std::vector<std::filesystem::path> watched;  // every watch() in order
        int unwatches = 0;
        std::optional<std::filesystem::path> current;
        std::function<void()> onChange;
        /// Run by waitUntilArmed(), on the caller's thread: a test holds the
        /// arming there. Set before the watcher is used.
        std::function<void()> arming;
    };

    /// `log` outlives the watcher (the Settings own it).
    explicit FakeWatcher(Log& log) : log_(log) {}

    void watch(const std::filesystem::path& directory, std::function<void()> onChange) override {
        log_.watched.push_back(directory);
        log_.current = directory;
        log_.onChange = std::move(onChange);
    }
    void unwatch() override {
        ++log_.unwatches;
        log_.current.reset();
        log_.onChange = nullptr;
    }
    void waitUntilArmed() override {
        if (log_.arming) log_.arming();
    }
    bool isWatching() const override { return log_.current.has_value(); }
    bool isComplete() const override { return true; }

private:
    Log& log_;
};
