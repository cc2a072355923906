#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/ProcessingException.h"

class DesktopUI;
class UpdateFetcher;

/// An update that could not be checked, fetched or installed, or that the
/// user declined. The message is the reason to show.
class DownloadUpdateException : public ProcessingException {
public:
    enum class Severity {
        Continue,  // the application starts anyway
        Fatal,     // the application must end
    };
    explicit DownloadUpdateException(const std::string& reason, Severity severity = Severity::Continue)
        : ProcessingException(reason), severity_(severity) {}

    bool isFatal() const { return severity_ == Severity::Fatal; }

private:
    Severity severity_;
};

/// The mandatory-update check of the desktop application's start-up. The
/// update server publishes, below the base URL of the settings, a version
/// file, the Debian package of the current release and the package's
/// detached Ed25519 signature. When the version file's text (line feeds
/// removed) differs in any byte from the running client's version, the user
/// can only update or quit: "Update" downloads the package, checks its
/// signature against the publisher key of the settings, puts it into the
/// Downloads directory as "Sigilvault.deb", opens it with the desktop's
/// installer and ends the application with status 0.
///
/// Runs on the main thread and waits for the downloads. Holds nothing between
/// runs: every start checks again.
class UpdateCheck {
public:
    static constexpr const char* kVersionPath = "downloads/sigilvault/Sigilvault.version";
    static constexpr const char* kPackagePath = "downloads/sigilvault/Sigilvault.deb";
    static constexpr const char* kSignatureSuffix = ".sig";
    static constexpr const char* kPackageFileName = "Sigilvault.deb";

    using FetcherFactory = std::function<std::unique_ptr<UpdateFetcher>()>;

    /// `ui` (which must outlive the check) gives the client version, the
    /// settings, the error alert and the platform: the alert presenter, the
    /// opener, the Downloads directory and the process exit. `newFetcher`
    /// makes the fetcher of one check; by default a DownloaderFetcher.
    explicit UpdateCheck(DesktopUI& ui, FetcherFactory newFetcher = {});

    /// Returns normally when no update is needed: the version file is empty,
    /// names the running version, or no connection to the update server can
    /// be made. Otherwise shows the "Update Available" alert; "Update"
    /// installs (above) and ends the process with 0, and returns only where
    /// the exit function returns (tests).
    ///
    /// Throws DownloadUpdateException:
    /// - Fatal, "The update is mandatory.", when the user chooses "Cancel and
    ///   Exit" (or closes the alert);
    /// - "Cannot find download directory." when the platform names none;
    /// - when no publisher key is configured, the key is malformed, or the
    ///   package's signature does not verify: nothing is written then, and an
    ///   earlier "Sigilvault.deb" stays as it was;
    /// - when the package cannot be written (it is written under a temporary
    ///   name and renamed into place only when complete) or no installer can
    ///   be started for it;
    /// - with the message of any other failure (downloads, response codes).
    void check();

    /// check() as start-up runs it: its exception is shown in the error
    /// alert, with "Exit" alone (status 1) when fatal and "Continue" alone
    /// otherwise; then returns, and start-up goes on.
    void checkAtStartUp();

private:
    void checkOrThrow();
    /// "Update": fetches, checks, stores and opens the package.
    void install(UpdateFetcher& fetcher, const std::string& baseURL);

    DesktopUI& ui_;
    FetcherFactory newFetcher_;
};
