/*
 * Fills one DesktopPlatform value with the real Linux services and returns it. Most services are
 * built here and shared through their pointers, while the preferences store and the directory
 * watcher are stored as factories, so each call of those makes a new object that the caller owns.
 */
#include "desktop/DesktopPlatform.h"

#include <cstdlib>
#include <ctime>

#include "core/ProcessingException.h"
#include "desktop/platform/DesktopFileOpener.h"
#include "desktop/platform/DownloadsDirectory.h"
#include "desktop/platform/FreedesktopNotifier.h"
#include "desktop/platform/InotifyWatcher.h"
#include "desktop/platform/MessageBoxAlerts.h"
#include "desktop/platform/ProcSelfIo.h"
#include "desktop/platform/QSettingsStore.h"
#include "desktop/platform/XattrTags.h"
#include "keystore/SecretServiceStore.h"

DesktopPlatform DesktopPlatform::linuxDesktop() {
    DesktopPlatform platform;
    platform.openPreferences = []() -> std::unique_ptr<PreferencesStore> {
        // The lookup sits inside the lambda, so linuxDesktop() does not throw for a missing
        // location and each retry asks again.
        std::optional<std::filesystem::path> file = QSettingsStore::defaultFile();
        // Neither XDG_CONFIG_HOME nor HOME: there is no place for preferences.
        if (!file) throw ProcessingException("Cannot get user defaults.");
        return std::make_unique<QSettingsStore>(*file);
    };
    platform.secrets = std::make_shared<SecretServiceStore>();
    platform.newWatcher = [](MainThreadPost post, WatchProblemReport report) {
        return std::make_unique<InotifyWatcher>(std::move(post), std::move(report));
    };
    platform.alerts = std::make_shared<MessageBoxAlerts>();
    platform.notifier = std::make_shared<FreedesktopNotifier>("Sigil Vault");
    platform.tags = std::make_shared<XattrTags>();
    platform.diskCounters = std::make_shared<ProcSelfIo>();
    platform.clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
    // std::exit runs static destructors and atexit handlers but does not unwind the stack, so the
    // callers' local objects are not destroyed.
    platform.exitProcess = [](int status) { std::exit(status); };
    platform.opener = std::make_shared<DesktopFileOpener>();
    platform.downloadsDirectory = userDownloadsDirectory;
    return platform;
}
