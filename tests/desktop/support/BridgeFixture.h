/*
 * Builds a DesktopUI whose surroundings a test can steer and inspect. The constructor fills a
 * DesktopPlatform with fakes and with callbacks into the fixture, then hands it over. The test
 * calls the UI and afterwards looks at the fixture's own members, such as the alerts shown or the
 * exit codes recorded.
 */
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "FakeWatcher.h"
#include "desktop/DesktopUI.h"
#include "support/desktop/CountingTags.h"
#include "support/desktop/DesktopFakes.h"
#include "support/desktop/MemorySecretStore.h"

/// A DesktopUI on fakes, with a clock the test sets and the real tags
/// (counted) unless a test brings its own.
struct Bridge {
    explicit Bridge(std::shared_ptr<FileTags> tagStore = std::make_shared<CountingTags>()) {
        DesktopPlatform platform;
        // Counts each opening and reads preferencesAvailable at that moment, so a change affects
        // only stores opened later.
        platform.openPreferences = [this] {
            ++preferenceOpenings;
            auto store = std::make_unique<MemoryPreferences>();
            store->available = preferencesAvailable;
            return store;
        };
        platform.secrets = std::make_shared<MemorySecretStore>();
        platform.newWatcher = [this](MainThreadPost, WatchProblemReport report) {
            // Kept so that a test can report a watch problem itself.
            watchReport = std::move(report);
            return std::make_unique<FakeWatcher>(watchLog);
        };
        platform.alerts = alerts;
        platform.tags = std::move(tagStore);
        platform.diskCounters = disk;
        platform.clock = [this] { return now.load(); };
        platform.exitProcess = [this](int status) { exits.push_back(status); };
        platform.opener = opener;
        platform.downloadsDirectory = [this] { return downloads; };
        ui = std::make_unique<DesktopUI>(window, std::move(platform));
    }

    FileScanInfo info(uint64_t files) {
        FileScanInfo scanInfo;
        scanInfo.filesScanned = files;
        return scanInfo;
    }

    RecordingWindow window;
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::shared_ptr<FakeDiskCounters> disk = std::make_shared<FakeDiskCounters>();
    // Atomic, so a test may move the time while another thread reads the clock.
    std::atomic<int64_t> now{1000};
    std::vector<int> exits;
    std::shared_ptr<RecordingFileOpener> opener = std::make_shared<RecordingFileOpener>();
    std::optional<std::filesystem::path> downloads;
    int preferenceOpenings = 0;
    bool preferencesAvailable = true;
    FakeWatcher::Log watchLog;
    WatchProblemReport watchReport;
    std::unique_ptr<DesktopUI> ui;  // last: gone before what it uses
};
