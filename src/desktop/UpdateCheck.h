#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class DesktopUI;
class UpdateFetcher;

/// The mandatory-update check of the desktop application's start-up. The
/// update server publishes, below the base URL of the settings, a version
/// file, the Debian package of the current release, and the publisher's
/// signed manifest of that release with its detached Ed25519 signature
/// (UpdateManifest). When the version file's text (line feeds removed)
/// differs in any byte from the running client's version, and a manifest
/// that verifies with the publisher key of the settings names that version
/// and the package and has not expired, the user can only update or quit:
/// "Update" downloads the package, checks its size and SHA-256 against the
/// manifest, puts it into the Downloads directory as "Sigilvault.deb", opens
/// it with the desktop's installer and ends the application with status 0.
///
/// The downloads run on the desktop's work threads, so the window keeps
/// painting and answering; the alerts come on the main thread. Start-up
/// waits for the version file at most `versionFileWait`, and no more than
/// kSmallFileBytes of it (or of the manifest or its signature) are read.
/// Holds nothing between starts: every start checks again.
class UpdateCheck {
public:
    static constexpr const char* kVersionPath = "downloads/sigilvault/Sigilvault.version";
    static constexpr const char* kManifestPath = "downloads/sigilvault/Sigilvault.manifest";
    static constexpr const char* kPackagePath = "downloads/sigilvault/Sigilvault.deb";
    static constexpr const char* kSignatureSuffix = ".sig";
    static constexpr const char* kPackageFileName = "Sigilvault.deb";
    static constexpr std::size_t kSmallFileBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kVersionFileWait = std::chrono::seconds(15);

    using FetcherFactory = std::function<std::unique_ptr<UpdateFetcher>()>;

    /// `ui` (which must outlive the check) gives the client version, the
    /// settings, the error alert, the work threads and the platform: the
    /// alert presenter, the clock, the opener, the Downloads directory and
    /// the process exit. `newFetcher` makes the fetcher of one check; by
    /// default a DownloaderFetcher.
    explicit UpdateCheck(DesktopUI& ui, FetcherFactory newFetcher = {},
                         std::chrono::milliseconds versionFileWait = kVersionFileWait);
    /// Main thread. A running check is cancelled: its download ends within
    /// about a second, nothing of it is shown any more, `done` is not called.
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    /// Main thread; returns at once (any earlier run of this object is
    /// cancelled). `done` runs on the main thread once start-up may go on:
    /// - without an alert when the version file is empty or names the
    ///   running version, when no connection to the update server can be
    ///   made, when the version file does not arrive within
    ///   `versionFileWait`, or when it is larger than kSmallFileBytes;
    /// - after the error alert with "Continue" alone for every other failure
    ///   (below);
    /// - after the fatal error alert "The update is mandatory." ("Exit"
    ///   alone, status 1) when the user chooses "Cancel and Exit" or closes
    ///   the "Update Available" alert;
    /// - after "Update" has saved and opened the package and called the
    ///   process exit with 0 (the call returns in tests only).
    ///
    /// The failures shown: no publisher key configured, or a malformed one;
    /// a manifest that is missing, unsigned or wrongly signed, malformed,
    /// expired, or names another version or package (nothing is offered
    /// then); a package whose size or SHA-256 differs from the manifest's
    /// (nothing is written, an earlier "Sigilvault.deb" stays as it was);
    /// "Cannot find download directory."; a package that cannot be written
    /// (it is written under a temporary name and renamed into place only
    /// when complete) or for which no installer can be started; and the
    /// message of any other failure (downloads, response codes).
    void start(std::function<void()> done);

    /// True from start() until `done` has been called.
    bool isRunning() const;

private:
    class Run;

    DesktopUI& ui_;
    FetcherFactory newFetcher_;
    std::chrono::milliseconds versionFileWait_;
    std::shared_ptr<Run> run_;
};
