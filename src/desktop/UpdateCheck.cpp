#include "desktop/UpdateCheck.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "client/HttpTransfer.h"
#include "core/AtomicFile.h"
#include "core/Util.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"
#include "desktop/UpdateFetcher.h"
#include "desktop/platform/AlertPresenter.h"
#include "desktop/platform/FileOpener.h"
#include "signing/PublisherKey.h"

namespace {

std::string below(const std::string& baseURL, const std::string& path) {
    return baseURL + (Util::endsWith(baseURL, "/") ? "" : "/") + path;
}

// Every line feed goes, wherever it stands; a carriage return stays, so
// that a version file with CRLF line ends never matches.
std::string versionText(const std::vector<uint8_t>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

Alert updateAvailable(const std::string& clientVersion, const std::string& newVersion) {
    Alert alert;
    alert.style = Alert::Style::Informational;
    alert.messageText = "Update Available";
    alert.informativeText = "You use version " + clientVersion + ". A mandatory update (version " +
                            newVersion + ") is available for download and will be installed.";
    alert.buttons = {"Update", "Cancel and Exit"};
    return alert;
}

// The key that update packages must be signed with; refuses the update when
// none is configured, before anything is downloaded.
PublisherKey configuredPublisherKey(Settings& settings) {
    std::string text = settings.updatePublisherKey();
    Util::trim(text);
    if (text.empty())
        throw DownloadUpdateException(
            "No publisher key is configured to check the signature of update packages, so the update cannot "
            "be "
            "installed.");
    return PublisherKey::fromText(text);
}

}  // namespace

UpdateCheck::UpdateCheck(DesktopUI& ui, FetcherFactory newFetcher)
    : ui_(ui), newFetcher_(std::move(newFetcher)) {
    if (!newFetcher_) newFetcher_ = [&ui] { return std::make_unique<DownloaderFetcher>(ui); };
}

void UpdateCheck::checkAtStartUp() {
    try {
        check();
    } catch (const DownloadUpdateException& e) {
        ui_.showError(e.what(), e.isFatal(), false);
    }
}

void UpdateCheck::check() {
    try {
        checkOrThrow();
    } catch (const DownloadUpdateException&) {
        throw;
    } catch (const std::exception& e) {
        throw DownloadUpdateException(e.what());
    }
}

void UpdateCheck::checkOrThrow() {
    const std::string baseURL = ui_.settings().updateBaseURL();
    // Local to this check: gone on every way out.
    const std::unique_ptr<UpdateFetcher> fetcher = newFetcher_();

    std::string available;
    try {
        available = versionText(fetcher->fetch(below(baseURL, kVersionPath)));
    } catch (const ConnectionFailedException&) {
        // No update server answers (as on a fresh installation): nothing to do.
        return;
    }
    const std::string running = ui_.getClientVersion();
    if (available.empty() || available == running) return;

    // Only "Update" updates; closing the alert declines like "Cancel and Exit".
    if (ui_.platform().alerts->run(updateAvailable(running, available)) != 0)
        throw DownloadUpdateException("The update is mandatory.", DownloadUpdateException::Severity::Fatal);
    install(*fetcher, baseURL);
}

void UpdateCheck::install(UpdateFetcher& fetcher, const std::string& baseURL) {
    const PublisherKey publisher = configuredPublisherKey(ui_.settings());
    const std::string packageURL = below(baseURL, kPackagePath);
    const std::vector<uint8_t> package = fetcher.fetch(packageURL);
    const std::vector<uint8_t> signature = fetcher.fetch(packageURL + kSignatureSuffix);

    const std::optional<std::filesystem::path> downloads = ui_.platform().downloadsDirectory();
    if (!downloads) throw DownloadUpdateException("Cannot find download directory.");
    const std::filesystem::path target = *downloads / kPackageFileName;

    // Checked before anything is written: a forged or damaged package never
    // reaches the disk, and never takes the name of the real one.
    if (!publisher.verifies(package, signature))
        throw DownloadUpdateException(
            "The downloaded update package does not carry a valid signature of its publisher, so it was "
            "neither "
            "saved nor opened.");

    std::error_code ignored;
    std::filesystem::create_directories(*downloads, ignored);  // a failure shows in the write
    // A temporary name that does not end in ".deb", so that nothing takes a
    // half-written file for a package.
    AtomicFile file(target, Durability::Unsynced, FileAccess::Default, std::string());
    file.write(package.data(), package.size());
    file.commit();

    if (!ui_.platform().opener->open(target))
        throw DownloadUpdateException(
            "The update was saved as " + target.string() +
            " , but no installer could be started for it. Please open it yourself.");
    ui_.platform().exitProcess(0);
}
