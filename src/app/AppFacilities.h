#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "desktop/DesktopPlatform.h"

class Autostart;
class FileManager;
class LocalSealService;
class UrlOpener;

/// Everything the application stands on outside its own code: the desktop
/// platform layer (settings, keyring, watcher, alerts, tags, clock, exit)
/// and the desktop services the windows call. Tests put fakes where a real
/// one would need a browser or a file manager.
struct AppFacilities {
    DesktopPlatform platform;
    std::shared_ptr<UrlOpener> opener;
    std::shared_ptr<FileManager> fileManager;
    /// Null without a configuration home: launching at login is then off.
    std::shared_ptr<Autostart> autostart;
    /// Null: no local sealing service is ever started.
    std::shared_ptr<LocalSealService> localService;
    /// Whether the desktop offers a tray for the application's icon; none:
    /// never (closing the window then quits).
    std::function<bool()> trayAvailable;

    /// The real ones for the program at `executable` (its absolute path):
    /// the local service is the quorvantis-sealserver beside it, and the
    /// autostart entry starts it minimised. Ending the process stops that
    /// service first and skips static destructors, which would race with
    /// work threads.
    static AppFacilities linuxDesktop(const std::filesystem::path& executable);
};
