#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/platform/DirectoryWatcher.h"

class AlertPresenter;
class DiskCounters;
class FileOpener;
class FileTags;
class Notifier;
class PreferencesStore;
class SecretStore;

/// The platform facilities under the desktop application, each behind its
/// interface, so that tests put fakes where the real ones need a keyring,
/// a display or a particular file system.
struct DesktopPlatform {
    /// Opens the preferences store; called on every attempt to create the
    /// Settings (a failed attempt is retried at the next access). May throw
    /// "Cannot get user defaults." when there is no place for one.
    std::function<std::unique_ptr<PreferencesStore>()> openPreferences;
    std::shared_ptr<SecretStore> secrets;
    /// Creates the seal-directory watcher.
    std::function<std::unique_ptr<DirectoryWatcher>(MainThreadPost, WatchProblemReport)> newWatcher;
    std::shared_ptr<AlertPresenter> alerts;
    /// Desktop notifications, for what the user should know without being
    /// interrupted. May be null: nothing is sent.
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<FileTags> tags;
    std::shared_ptr<DiskCounters> diskCounters;
    /// Whole seconds since 1970.
    std::function<int64_t()> clock;
    /// Ends the process with the given status.
    std::function<void(int)> exitProcess;
    /// Opens files with the desktop's handler for their type.
    std::shared_ptr<FileOpener> opener;
    /// The user's Downloads directory; none when the platform names none.
    std::function<std::optional<std::filesystem::path>()> downloadsDirectory;

    /// The real facilities on Linux: the QSettings file, the Secret
    /// Service, inotify, the "user.xdg.tags" attribute, /proc/self/io,
    /// message boxes, org.freedesktop.Notifications, time(), std::exit, QDesktopServices (xdg-open) and
    /// the XDG Downloads directory.
    static DesktopPlatform linuxDesktop();
};
