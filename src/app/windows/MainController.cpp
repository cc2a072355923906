#include "app/windows/MainController.h"

#include "app/AppDelegate.h"
#include "app/services/FileManager.h"
#include "app/windows/Choosers.h"
#include "app/windows/MainWindow.h"
#include "client/HttpTransfer.h"
#include "desktop/DesktopUI.h"
#include "desktop/OrphanSeals.h"
#include "desktop/Settings.h"
#include "desktop/UpdateCheck.h"
#include "desktop/platform/AlertPresenter.h"
#include "desktop/platform/Notifier.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "engine/PassedOverFiles.h"
#include "engine/ScopeExit.h"

namespace fs = std::filesystem;

struct MainController::ScanOutcome {
    bool ran = false;      // the operation ran its body
    bool scanned = false;  // the scan ended (complete, stopped, or with files passed over)
    FileScanInfo counters;
    std::optional<std::string> unreachable;   // the service's connection failure
    std::optional<std::string> keyNotStored;  // the keyring refused a new key
    std::optional<std::vector<fs::path>> orphans;
};

namespace {

// Lines of a notification that lists files; the window lists them all.
constexpr size_t kListedInNotification = 5;

Notification notification(const std::string& topic, const std::string& summary, const std::string& body,
                          Notification::Urgency urgency = Notification::Urgency::Normal) {
    Notification note;
    note.topic = topic;
    note.summary = summary;
    note.body = body;
    note.urgency = urgency;
    return note;
}

SealingStatus::Outstanding outstandingOf(const FileScanInfo& counters) {
    return {counters.requestedSeals.value_or(0), counters.pendingSeals.value_or(0)};
}

Alert information(const std::string& messageText, const std::string& informativeText) {
    Alert alert;
    alert.style = Alert::Style::Informational;
    alert.messageText = messageText;
    alert.informativeText = informativeText;
    alert.buttons = {"Got it."};
    return alert;
}

}  // namespace

MainController::MainController(MainWindow& window, AppDelegate& app) : window_(window), app_(app) {
    rescanTimer_.setSingleShot(true);
    rescanTimer_.setInterval(kRescanDelay);
    connect(&rescanTimer_, &QTimer::timeout, this, [this] { triggerScan(); });
    folderReturnTimer_.setInterval(kFolderLookInterval);
    connect(&folderReturnTimer_, &QTimer::timeout, this, [this] { guarded([this] { lookForFolder(); }); });
    filesChanged_ = [this] { triggerScan(); };
}

MainController::~MainController() = default;

void MainController::guarded(const std::function<void()>& action) { app_.ui().handleExceptionFor(action); }

void MainController::setupPhase1() {
    app_.lateInit(window_);
    rescanTimer_.stop();
    try {
        window_.showAppName(app_.appDisplayName());
    } catch (const std::exception& error) {
        app_.ui().showError(error.what(), true, true);
    }
}

void MainController::setupPhase2() {
    if (isCheckingForUpdate()) return;
    try {
        // Unreadable preferences end the start here, before the update check
        // that reads its server from them.
        app_.ui().settings();
        // Shows its own failures, and goes on unless the update was declined.
        checkForUpdate([this] { setupAfterUpdateCheck(); });
    } catch (const std::exception& error) {
        app_.ui().showError(error.what(), true, true);
    }
}

void MainController::setupAfterUpdateCheck() {
    try {
        if (!app_.ui().settings().introSeen()) window_.openHelp();
        setupPhase3();
    } catch (const std::exception& error) {
        app_.ui().showError(error.what(), true, true);
    }
}

void MainController::setupPhase3() {
    Settings& settings = app_.ui().settings();
    if (std::optional<int64_t> sealedAt = settings.lastSealAt())
        app_.ui().sealingStatus().sealArrived(*sealedAt);
    showStatus();
    window_.setVerifyOnlyChecked(settings.verifyOnly());
    settings.enableWatchDirectory(filesChanged_);

    // Asks until a usable directory is set. The first question for a missing
    // directory comes without an alert; once the panel was cancelled the
    // alert comes first, so that its "Exit" is a way out. Inside a sandbox a
    // stored directory cannot be used without being chosen again: asked
    // once, whatever the answer.
    bool askedOnce = false;
    bool askedInSandbox = false;
    for (;;) {
        std::optional<std::filesystem::path> directory = settings.getSealDirectory();
        window_.showSealDirectory(directory);
        if (!directory && !askedOnce) {
            askedOnce = true;
            selectDirectoryButtonOnClick();
            continue;
        }
        if (!settings.isValidSealDirectory()) {
            app_.ui().showError("Selected directory to seal is not valid. Please select another one.", false,
                                true);
            askedOnce = true;
            selectDirectoryButtonOnClick();
            continue;
        }
        if (!AppDelegate::appIsSandboxed() || askedInSandbox) break;
        askedInSandbox = true;
        selectDirectoryButtonOnClick();
    }
    window_.showSealDirectory(settings.getSealDirectory());
    triggerScan();
    keychainUsageExplainer(settings);
}

void MainController::checkForUpdate(std::function<void()> then) {
    window_.showCheckingForUpdate(true);
    updateCheck_ = std::make_unique<UpdateCheck>(app_.ui());
    updateCheck_->start([this, then = std::move(then)] {
        window_.showCheckingForUpdate(false);
        then();
    });
}

bool MainController::isCheckingForUpdate() const { return updateCheck_ && updateCheck_->isRunning(); }

void MainController::triggerScan() {
    uint64_t generation = 0;
    {
        std::lock_guard lock(requestMutex_);
        if (closing_) return;
        // The one waiting scan reads the directory and the settings when it
        // starts, so it covers every request made until then.
        if (scanQueued_ && queuedGeneration_ == generation_) return;
        scanQueued_ = true;
        queuedGeneration_ = generation = generation_;
    }
    app_.ui().execWork([this, generation] {
        std::lock_guard scan(scanLock_);
        {
            std::lock_guard lock(requestMutex_);
            if (queuedGeneration_ == generation) scanQueued_ = false;
            if (closing_ || generation != generation_) return;
        }
        scanOnce(generation);
    });
}

void MainController::scanOnce(uint64_t generation) {
    Settings& settings = app_.ui().settings();
    std::optional<fs::path> directory = settings.getSealDirectory();
    if (!directory) return;
    std::error_code error;
    if (!fs::is_directory(*directory, error)) {
        // A scan would only fail; the folder is looked for until it is back.
        app_.ui().execUI([this, missing = *directory] { folderMissing(missing); });
        return;
    }
    // Changes made before the watch covers the tree are this scan's.
    settings.waitUntilWatchArmed();
    const bool verifyOnly = settings.verifyOnly();
    ScanOutcome outcome;
    try {
        outcome.ran = app_.fsScannerOperation([&](FilesystemScanner& scanner) {
            try {
                outcome.counters = scanner.scan(*directory, verifyOnly);
            } catch (const FilesPassedOverError& passedOver) {
                // Everything else was sealed; the status lists these and a
                // notification tells of them, instead of an alert.
                outcome.counters = passedOver.info();
            } catch (const ConnectionFailedException& unreachable) {
                outcome.unreachable = unreachable.what();
                return;
            }
            outcome.scanned = true;
            if (verifyOnly) return;
            try {
                outcome.orphans = findOrphanSeals(*directory);
            } catch (const ProcessingException&) {
                // The folder went meanwhile: the next scan says so.
            }
        });
    } catch (const SignKeyNotStoredException& refused) {
        outcome.keyNotStored = refused.what();
    }
    if (!outcome.ran && !outcome.keyNotStored) return;
    // The seals the scan fetched after its walk count as sealed already.
    outcome.counters = app_.ui().withSealsWritten(outcome.counters);
    app_.ui().execUI([this, generation, outcome] { scanFinished(generation, outcome); });
}

void MainController::scanFinished(uint64_t generation, const ScanOutcome& outcome) {
    bool current = false;
    {
        std::lock_guard lock(requestMutex_);
        if (closing_) return;
        current = generation == generation_;
    }
    Settings& settings = app_.ui().settings();
    SealingStatus& status = app_.ui().sealingStatus();
    ScopeExit shown([this] {
        showStatus();
        Q_EMIT scanEnded();
    });
    if (outcome.keyNotStored) {
        status.needsAttention(*outcome.keyNotStored);
        app_.ui().notify(notification("signature-key", "Sealing stopped: the signature key was not stored",
                                      *outcome.keyNotStored, Notification::Urgency::Critical));
        return;
    }
    if (outcome.unreachable) {
        // Tried again like outstanding seals: the service may be back.
        const bool retry = current && armRescan(generation);
        const std::string problem =
            "The sealing service cannot be reached (" + *outcome.unreachable + ")." +
            (retry ? " Sealing tries again at " +
                         SealingStatus::timeText(app_.ui().platform().clock() + kRescanDelay.count(),
                                                 app_.ui().platform().clock()) +
                         "."
                   : " Press Start to try again.");
        status.needsAttention(problem);
        if (!serviceUnreachableTold_) {
            serviceUnreachableTold_ = true;
            app_.ui().notify(notification("service", "The sealing service cannot be reached", problem));
        }
        return;
    }
    serviceUnreachableTold_ = false;
    if (!outcome.scanned) {
        // The operation's guard has shown the error.
        status.needsAttention("The last scan ended with an error. Press Start to try again.");
        return;
    }
    const SealingStatus::Outstanding outstanding = outstandingOf(outcome.counters);
    if (!current) {
        status.scanStopped(outstanding, outcome.counters.filesScanned);
        return;
    }
    // Without a complete watch, changes in the unwatched folders are found
    // only by rescans.
    const bool rescan = outstanding != SealingStatus::Outstanding{} || !settings.isWatchComplete();
    std::optional<int64_t> nextScanAt;
    if (rescan && armRescan(generation)) nextScanAt = app_.ui().platform().clock() + kRescanDelay.count();
    // Nothing left to fetch: a rescan armed by an earlier scan has no work.
    if (!rescan) rescanTimer_.stop();
    status.scanCompleted(outstanding, nextScanAt);
    if (outcome.orphans) {
        std::vector<fs::path> orphans;
        for (const fs::path& seal : *outcome.orphans)
            if (acknowledgedOrphans_.count(seal) == 0) orphans.push_back(seal);
        status.setOrphanSeals(std::move(orphans));
    }
    const std::vector<std::string> lines = status.passedOverLines();
    if (!lines.empty()) {
        std::string body;
        for (size_t i = 0; i < lines.size() && i < kListedInNotification; ++i) body += lines[i] + "\n";
        if (lines.size() > kListedInNotification)
            body += "… and " + std::to_string(lines.size() - kListedInNotification) +
                    " more, listed in the window.";
        app_.ui().notify(notification("passed-over", "Sigil Vault: " + status.passedOverSummary(), body));
    }
}

bool MainController::armRescan(uint64_t generation) {
    {
        std::lock_guard lock(requestMutex_);
        if (closing_ || generation != generation_) return false;
    }
    // start() replaces a pending rescan: there is never more than one.
    rescanTimer_.start();
    return true;
}

void MainController::folderMissing(const fs::path& directory) {
    SealingStatus& status = app_.ui().sealingStatus();
    const std::string problem =
        "The folder " + directory.string() + " cannot be found. Sealing goes on when it is back.";
    status.needsAttention(problem);
    if (!folderMissingTold_) {
        folderMissingTold_ = true;
        app_.ui().notify(notification("folder", "The sealed folder is missing", problem));
    }
    if (!folderReturnTimer_.isActive()) folderReturnTimer_.start();
    showStatus();
}

void MainController::lookForFolder() {
    std::optional<fs::path> directory = app_.ui().settings().getSealDirectory();
    if (!directory) {
        folderReturnTimer_.stop();
        return;
    }
    uint64_t generation = 0;
    {
        std::lock_guard lock(requestMutex_);
        generation = generation_;
    }
    // A look at a folder on a network share may take long: not here.
    DesktopUI& ui = app_.ui();
    ui.execWork([this, &ui, folder = *directory, generation] {
        std::error_code error;
        if (!fs::is_directory(folder, error)) return;
        ui.execUI([this, generation] {
            {
                std::lock_guard lock(requestMutex_);
                if (closing_ || generation != generation_) return;
            }
            if (!folderReturnTimer_.isActive()) return;
            folderReturnTimer_.stop();
            folderMissingTold_ = false;
            // The watch of the missing folder watched nothing: armed anew.
            app_.ui().settings().enableWatchDirectory(filesChanged_);
            triggerScan();
        });
    });
}

void MainController::showStatus() {
    SealingStatus& status = app_.ui().sealingStatus();
    status.setKeyExportPending(app_.ui().settings().keyExportPending());
    app_.ui().showSealingStatus();
}

void MainController::startStopButtonOnClick() {
    guarded([this] {
        if (window_.isOperationActive()) {
            stopScanning();
            return;
        }
        app_.ui().sealingStatus().resumed();
        // Also switches the watch on again after archiving or discarding.
        app_.ui().settings().enableWatchDirectory(filesChanged_);
        triggerScan();
    });
}

void MainController::cancelRescans() {
    {
        std::lock_guard lock(requestMutex_);
        ++generation_;
    }
    rescanTimer_.stop();
    folderReturnTimer_.stop();
}

void MainController::stopScanning() {
    cancelRescans();
    app_.stopFilesystemScanner();
    // A running scan says what it left when it ends; without one, what the
    // cancelled rescan would have fetched is left.
    if (!window_.isOperationActive()) {
        app_.ui().sealingStatus().rescansStopped();
        showStatus();
    }
}

void MainController::archiveSeals() {
    guarded([this] {
        cancelRescans();
        app_.menuArchiveOnClick([this](bool done, const fs::path& directory) {
            guarded([&] { companionOperationEnded(done, directory, true); });
        });
    });
}

void MainController::discardSeals() {
    guarded([this] {
        // Rescans go once the discard is confirmed and done; until then a
        // declined confirmation changes nothing.
        app_.menuDiscardSeals([this](bool done, const fs::path& directory) {
            guarded([&] { companionOperationEnded(done, directory, false); });
        });
    });
}

void MainController::companionOperationEnded(bool done, const fs::path& directory, bool archive) {
    // The watch is off until Start; so are rescans.
    cancelRescans();
    SealingStatus& status = app_.ui().sealingStatus();
    if (done) {
        for (const fs::path& seal : status.orphanSeals()) acknowledgedOrphans_.insert(seal);
        std::optional<fs::path> written;
        if (archive) written = directory / CompanionFiles::kSealArchiveName;
        status.pausedByCompanionOperation(written);
        app_.ui().notify(notification(
            "paused", archive ? "Seals archived, sealing paused" : "Seals discarded, sealing paused",
            status.note()));
    } else {
        status.needsAttention(std::string(archive ? "Archive Seals" : "Discard Seals") +
                              " did not complete, and sealing is paused. Press Start to resume it.");
        app_.ui().notify(notification("paused", "Sealing is paused", status.note()));
    }
    showStatus();
}

void MainController::close() {
    {
        std::lock_guard lock(requestMutex_);
        closing_ = true;
        ++generation_;
    }
    rescanTimer_.stop();
    folderReturnTimer_.stop();
    // Its download ends now, not at its deadline: shutdown waits for it.
    updateCheck_.reset();
}

void MainController::selectDirectoryButtonOnClick() {
    guarded([this] {
        window_.operationActive();
        ScopeExit idle([this] { window_.operationInactive(); });
        Settings& settings = app_.ui().settings();
        const DesktopPlatform& platform = app_.ui().platform();

        const int64_t now = platform.clock();
        const std::optional<int64_t> shownAt = settings.selectDirInfoDisplayedLastAt();
        if (!shownAt || now >= *shownAt + kSelectDirInfoInterval) {
            settings.setSelectDirInfoDisplayedLastAt(now);
            platform.alerts->run(information(
                "Selecting a Directory",
                "Every file in the directory you now select and its children directories will be sealed and "
                "optionally signed.\nThis means every file will get a companion file ending in .seal and "
                ".ssig "
                "next to it.\n"));
        }

        std::optional<std::filesystem::path> chosen = Choosers::chooseDirectory(
            &window_, "Select Top Level Directory to Seal All Contained Files", settings.getSealDirectory());
        if (!chosen) return;
        if (!FilesystemScanner::isValidDirectory(*chosen)) {
            app_.ui().showError(
                "Directory is not selectable or valid. Refusing to set it as the new destination and keeping "
                "the "
                "previous one.",
                false, false);
            return;
        }
        keychainUsageExplainer(settings);
        // With the watch on, this scans the new directory at once.
        settings.setSealDirectory(*chosen);
        window_.showSealDirectory(*chosen);
    });
}

void MainController::openDirectoryButtonOnClick() {
    guarded([this] {
        if (std::optional<std::filesystem::path> directory = app_.ui().settings().getSealDirectory()) {
            app_.facilities().fileManager->showFolder(*directory);
        }
    });
}

void MainController::verifyOnlyCheckboxOnChange(bool checked) {
    guarded([this, checked] { app_.ui().settings().setVerifyOnly(checked); });
}

void MainController::keychainUsageExplainer(Settings& settings) {
    if (!settings.doSigning() || settings.keychainAccessExplainerShown()) return;
    // The keyring of a Linux desktop has no "Always Allow": what it may ask
    // is its password, when it is locked.
    app_.ui().platform().alerts->run(
        information("Keychain Access",
                    "Your signature key is stored in a safe place, the keychain.\nYour computer will ask you "
                    "to grant access to "
                    "your key.\nIf your keyring is locked, it asks for its password to unlock it.\n"));
    settings.setKeychainAccessExplainerShown();
}
