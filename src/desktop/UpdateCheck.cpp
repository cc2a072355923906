#include "desktop/UpdateCheck.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "client/HttpTransfer.h"
#include "client/TransferLimits.h"
#include "core/AtomicFile.h"
#include "core/Util.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"
#include "desktop/UpdateFetcher.h"
#include "desktop/UpdateManifest.h"
#include "desktop/platform/AlertPresenter.h"
#include "desktop/platform/FileOpener.h"
#include "signing/PublisherKey.h"

namespace {

using Bytes = std::vector<uint8_t>;
using std::filesystem::path;

// The version file's own deadline lies this much beyond the wait for it, so
// that the wait decides: at its end the fetch is cancelled, without an alert.
constexpr std::chrono::seconds kVersionFetchGrace(5);

std::string below(const std::string& baseURL, const std::string& file) {
    return baseURL + (Util::endsWith(baseURL, "/") ? "" : "/") + file;
}

// Every line feed goes, wherever it stands; a carriage return stays, so
// that a version file with CRLF line ends never matches.
std::string versionText(const Bytes& bytes) {
    std::string text(bytes.begin(), bytes.end());
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

TransferLimits smallFile(std::chrono::milliseconds deadline) {
    TransferLimits limits;
    limits.maxBodyBytes = UpdateCheck::kSmallFileBytes;
    limits.deadline = deadline;
    return limits;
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

// The key that the release's manifest must be signed with; refuses the
// update when none is configured, before the manifest is fetched.
std::shared_ptr<const PublisherKey> configuredPublisherKey(Settings& settings) {
    std::string text = settings.updatePublisherKey();
    Util::trim(text);
    if (text.empty())
        throw ProcessingException(
            "No publisher key is configured to check the signature of updates, so the update cannot be "
            "installed.");
    return std::make_shared<const PublisherKey>(PublisherKey::fromText(text));
}

// The package of `manifest`: never more bytes than it names, and exactly its
// bytes, or nothing.
Bytes fetchPackage(UpdateFetcher& fetcher, const std::string& url, const UpdateManifest& manifest) {
    TransferLimits limits;
    limits.maxBodyBytes =
        static_cast<std::size_t>(std::min<uint64_t>(manifest.size, TransferLimits::kDefaultMaxBodyBytes));
    Bytes package;
    try {
        package = fetcher.fetch(url, limits);
    } catch (const UpdateFileTooLargeException&) {
        throw ProcessingException(
            "The downloaded update package is larger than its signed manifest says, so it was neither saved "
            "nor opened.");
    }
    manifest.checkPackage(package);
    return package;
}

// Checked before this is called: a forged or damaged package never reaches
// the disk, and never takes the name of the real one.
path savePackage(const Bytes& package, const std::optional<path>& downloads) {
    if (!downloads) throw ProcessingException("Cannot find download directory.");
    const path target = *downloads / UpdateCheck::kPackageFileName;
    std::error_code ignored;
    std::filesystem::create_directories(*downloads, ignored);  // a failure shows in the write
    // A temporary name that does not end in ".deb", so that nothing takes a
    // half-written file for a package.
    AtomicFile file(target, Durability::Unsynced, FileAccess::Default, std::string());
    file.write(package.data(), package.size());
    file.commit();
    return target;
}

/// The result of one piece of background work: its value, or the exception
/// it ended with.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    /// The value; rethrows the work's exception.
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

}  // namespace

/// One start of the check, a chain of steps: each download on a work thread,
/// each decision and alert on the main thread. Owned by the UpdateCheck on
/// the main thread only; work threads hold no more than a weak reference
/// (and the fetcher), so a result that arrives after the run was cancelled
/// or destroyed is dropped.
class UpdateCheck::Run : public std::enable_shared_from_this<Run> {
public:
    Run(DesktopUI& ui, std::function<void()> done, std::chrono::milliseconds versionFileWait)
        : ui_(ui), done_(std::move(done)), versionFileWait_(versionFileWait) {}

    /// Posts the first step: start() returns before anything is fetched.
    void begin(const FetcherFactory& newFetcher) {
        QTimer::singleShot(0, &timers_, [this, newFetcher] { fetchVersionFile(newFetcher); });
    }

    void cancel() {
        finished_ = true;
        done_ = nullptr;
        if (fetcher_) fetcher_->cancel();
    }

    bool finished() const { return finished_; }

private:
    /// Runs `work` with the fetcher on a work thread, then `then` with its
    /// outcome on the main thread unless the run has finished meanwhile.
    template <class T>
    void inBackground(std::function<T(UpdateFetcher&)> work, void (Run::*then)(Outcome<T>)) {
        std::weak_ptr<Run> self = weak_from_this();
        DesktopUI& ui = ui_;
        ui_.execWork([self, &ui, fetcher = fetcher_, work = std::move(work), then] {
            auto outcome = std::make_shared<Outcome<T>>();
            try {
                outcome->value = work(*fetcher);
            } catch (...) {
                outcome->error = std::current_exception();
            }
            ui.execUI([self, outcome, then] {
                std::shared_ptr<Run> run = self.lock();
                if (run && !run->finished_) ((*run).*then)(std::move(*outcome));
            });
        });
    }

    void fetchVersionFile(const FetcherFactory& newFetcher) {
        guarded([&] {
            baseURL_ = ui_.settings().updateBaseURL();
            running_ = ui_.getClientVersion();
            fetcher_ = newFetcher();
            waitingForVersion_ = true;
            QTimer::singleShot(versionFileWait_, &timers_, [this] { versionWaitOver(); });
            const std::string url = below(baseURL_, kVersionPath);
            const TransferLimits limits = smallFile(versionFileWait_ + kVersionFetchGrace);
            inBackground<Bytes>([url, limits](UpdateFetcher& fetcher) { return fetcher.fetch(url, limits); },
                                &Run::versionFileArrived);
        });
    }

    // A server that holds the version file back is no update server.
    void versionWaitOver() {
        if (!waitingForVersion_ || finished_) return;
        waitingForVersion_ = false;
        fetcher_->cancel();
        finish();
    }

    void versionFileArrived(Outcome<Bytes> outcome) {
        if (!waitingForVersion_) return;
        waitingForVersion_ = false;
        guarded([&] {
            std::string available;
            try {
                available = versionText(outcome.take());
            } catch (const ConnectionFailedException&) {
                // No update server answers (as on a fresh installation).
                return finish();
            } catch (const UpdateFileTooLargeException&) {
                // No version text is this long: the server is no update server.
                return finish();
            }
            if (available.empty() || available == running_) return finish();

            std::shared_ptr<const PublisherKey> publisher = configuredPublisherKey(ui_.settings());
            const std::string url = below(baseURL_, kManifestPath);
            const TransferLimits limits = smallFile(versionFileWait_);
            const int64_t now = ui_.platform().clock();
            inBackground<UpdateManifest>(
                [url, limits, publisher, available, now](UpdateFetcher& fetcher) {
                    const Bytes manifest = fetcher.fetch(url, limits);
                    const Bytes signature = fetcher.fetch(url + kSignatureSuffix, limits);
                    UpdateManifest verified = UpdateManifest::verified(manifest, signature, *publisher);
                    verified.checkOffer(available, kPackageFileName, now);
                    return verified;
                },
                &Run::manifestChecked);
        });
    }

    void manifestChecked(Outcome<UpdateManifest> outcome) {
        guarded([&] {
            const UpdateManifest manifest = outcome.take();
            // Only "Update" updates; closing the alert declines like "Cancel
            // and Exit".
            if (ui_.platform().alerts->run(updateAvailable(running_, manifest.version)) != 0)
                return fail("The update is mandatory.", Severity::Fatal);
            const std::optional<path> downloads = ui_.platform().downloadsDirectory();
            const std::string url = below(baseURL_, kPackagePath);
            inBackground<path>(
                [url, manifest, downloads](UpdateFetcher& fetcher) {
                    return savePackage(fetchPackage(fetcher, url, manifest), downloads);
                },
                &Run::packageSaved);
        });
    }

    void packageSaved(Outcome<path> outcome) {
        guarded([&] {
            const path target = outcome.take();
            if (!ui_.platform().opener->open(target))
                return fail("The update was saved as " + target.string() +
                            " , but no installer could be started for it. Please open it yourself.");
            ui_.platform().exitProcess(0);
            finish();
        });
    }

    enum class Severity { Continue, Fatal };

    void guarded(const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& error) {
            fail(error.what());
        }
    }

    // "Continue" alone, or "Exit" alone when fatal.
    void fail(const std::string& message, Severity severity = Severity::Continue) {
        if (finished_) return;
        ui_.showError(message, severity == Severity::Fatal, false);
        finish();
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        waitingForVersion_ = false;
        // `done` may end the UpdateCheck that owns this run.
        std::shared_ptr<Run> keep = shared_from_this();
        std::function<void()> done = std::move(done_);
        if (done) done();
    }

    DesktopUI& ui_;
    std::function<void()> done_;
    const std::chrono::milliseconds versionFileWait_;
    std::shared_ptr<UpdateFetcher> fetcher_;
    QObject timers_;  // context of this run's timers: they go with it
    std::string baseURL_;
    std::string running_;
    bool waitingForVersion_ = false;
    bool finished_ = false;
};

UpdateCheck::UpdateCheck(DesktopUI& ui, FetcherFactory newFetcher, std::chrono::milliseconds versionFileWait)
    : ui_(ui), newFetcher_(std::move(newFetcher)), versionFileWait_(versionFileWait) {
    if (!newFetcher_) newFetcher_ = [&ui] { return std::make_unique<DownloaderFetcher>(ui); };
}

UpdateCheck::~UpdateCheck() {
    if (run_) run_->cancel();
}

void UpdateCheck::start(std::function<void()> done) {
    if (run_) run_->cancel();
    run_ = std::make_shared<Run>(ui_, std::move(done), versionFileWait_);
    run_->begin(newFetcher_);
}

bool UpdateCheck::isRunning() const { return run_ && !run_->finished(); }
