#include "app/windows/MainController.h"

#include "app/AppDelegate.h"
#include "app/services/FileManager.h"
#include "app/windows/Choosers.h"
#include "app/windows/MainWindow.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"
#include "desktop/UpdateCheck.h"
#include "desktop/platform/AlertPresenter.h"
#include "engine/FilesystemScanner.h"
#include "engine/ScopeExit.h"

namespace {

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
    std::optional<std::filesystem::path> directory = settings.getSealDirectory();
    if (!directory) return;
    // Changes made before the watch covers the tree are this scan's.
    settings.waitUntilWatchArmed();
    FileScanInfo result;
    bool scanned = false;
    bool ran = app_.fsScannerOperation([&](FilesystemScanner& scanner) {
        result = scanner.scan(*directory, settings.verifyOnly());
        scanned = true;
    });
    if (!ran) return;
    const bool outstanding =
        result.requestedSeals && result.pendingSeals && *result.requestedSeals + *result.pendingSeals != 0;
    // Without a complete watch, changes in the unwatched folders are found
    // only by rescans.
    const bool rescan = scanned && (outstanding || !settings.isWatchComplete());
    app_.ui().execUI([this, generation, rescan] {
        if (rescan) armRescan(generation);
        Q_EMIT scanEnded();
    });
}

void MainController::armRescan(uint64_t generation) {
    {
        std::lock_guard lock(requestMutex_);
        if (closing_ || generation != generation_) return;
    }
    // start() replaces a pending rescan: there is never more than one.
    rescanTimer_.start();
}

void MainController::startStopButtonOnClick() {
    guarded([this] {
        if (window_.isOperationActive()) {
            stopScanning();
            return;
        }
        // Also switches the watch on again after archiving or discarding.
        app_.ui().settings().enableWatchDirectory(filesChanged_);
        triggerScan();
    });
}

void MainController::stopScanning() {
    {
        std::lock_guard lock(requestMutex_);
        ++generation_;
    }
    rescanTimer_.stop();
    app_.stopFilesystemScanner();
}

void MainController::close() {
    {
        std::lock_guard lock(requestMutex_);
        closing_ = true;
        ++generation_;
    }
    rescanTimer_.stop();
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
