#pragma once

#include <QtTest>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeWatcher.h"
#include "RecordingServices.h"
#include "app/AppDelegate.h"
#include "support/EnvironmentVariable.h"
#include "support/TestSupport.h"
#include "support/desktop/DesktopFakes.h"
#include "support/desktop/MemorySecretStore.h"

class MainWindow;

/// The application as a user starts it, on the real preferences file (in a
/// scratch XDG_CONFIG_HOME) and the real local sealing service, with an
/// in-memory keyring, a watcher the test fires, alerts answered from a
/// script, notifications recorded, a tray the test offers or not, a clock
/// the test sets, and recording stand-ins for the browser and the file
/// manager. The process exit is recorded, not done.
class AppFixture {
public:
    AppFixture();
    ~AppFixture();

    /// Replaces the preferences file with a [General] group of `lines`
    /// ("key=value" each). serviceLines() points it at the local service.
    void writePreferences(const std::vector<std::string>& lines) const;
    std::vector<std::string> serviceLines() const;
    /// A usable seal directory with `files` small files in it.
    std::filesystem::path makeVault(int files = 3) const;
    std::string fileURL(const std::filesystem::path& directory) const;

    /// The delegate and the window (its first set-up phase).
    void start();
    /// start(), then shows the window, which runs phases 2 and 3.
    void show();
    /// Settles the keyring worker: returns once everything posted so far ran
    /// and its window updates were handled.
    void flushKeyring();

    /// Titles (message texts) of the alerts shown so far.
    std::vector<std::string> alertTitles() const;

    /// The local sealing service of this test program, started once.
    static const std::string& serviceURL();

    testsupport::ScratchDir scratch;
    testsupport::EnvironmentVariable configHome;
    testsupport::EnvironmentVariable dataHome;
    testsupport::EnvironmentVariable sandbox{"APP_SANDBOX_CONTAINER_ID", std::nullopt};

    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    /// Whether the desktop offers a tray (the offscreen platform has none).
    std::atomic<bool> trayAvailable{false};
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingFileManager> fileManager = std::make_shared<RecordingFileManager>();
    FakeWatcher::Log watchLog;
    std::atomic<int64_t> now{1'000'000};
    std::vector<int> exits;
    /// Where the autostart entry points; no program needs to be there.
    std::filesystem::path executable = "/opt/sigil vault/bin/sigilvault";

    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<MainWindow> window;  // goes first
};
