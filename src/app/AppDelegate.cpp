#include "app/AppDelegate.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <cstdlib>
#include <thread>

#include "app/AppIdentity.h"
#include "app/AppServices.h"
#include "app/windows/MainWindow.h"
#include "core/ProcessingException.h"
#include "desktop/DesktopUI.h"
#include "desktop/Settings.h"
#include "desktop/platform/AlertPresenter.h"
#include "engine/FilesystemScanner.h"
#include "engine/ScopeExit.h"

namespace {

// How often a waiting operation looks whether it was abandoned.
constexpr std::chrono::milliseconds kWaitPoll{200};

}  // namespace

AppDelegate::AppDelegate(AppFacilities facilities) : facilities_(std::move(facilities)) {}

AppDelegate::~AppDelegate() { shutdown(); }

void AppDelegate::lateInit(MainWindow& window) {
    window_ = &window;
    ui_ = std::make_unique<DesktopUI>(window, facilities_.platform);
    {
        std::lock_guard lock(lock_);
        activeFSScanner_.reset();
    }
    displayName_ = AppIdentity::displayNameFrom(QGuiApplication::applicationDisplayName().toStdString(),
                                                QCoreApplication::applicationName().toStdString());
}

DesktopUI& AppDelegate::ui() {
    if (!ui_) throw ProcessingException("The application is not set up.");
    return *ui_;
}

MainWindow& AppDelegate::mainWindow() { return *window_; }

void AppDelegate::openFiles(const std::vector<std::string>& paths) { launchVerifyFiles(paths); }

void AppDelegate::launchVerifyFiles(const std::vector<std::string>& paths) {
    if (window_ != nullptr) window_->openVerificationResult(paths);
}

void AppDelegate::menuDiscardSeals(CompanionDone finished) { discardSeals(std::move(finished)); }

void AppDelegate::discardSeals(CompanionDone finished) {
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = "Seal Deletion";
    alert.informativeText =
        "Do you really want to remove all seals in the selected directory? After that you won't be in a "
        "position "
        "to be able to prove or validate those files anymore. Consider using \"Archive Seals\" instead.";
    alert.buttons = {"Yes, discard all", "Cancel"};
    // Return must not delete every seal.
    alert.defaultButton = 1;
    if (ui().platform().alerts->run(alert) != 0) return;
    companionOperation([](FilesystemScanner& scanner,
                          const std::filesystem::path& directory) { scanner.discardSeals(directory); },
                       std::move(finished));
}

void AppDelegate::menuArchiveOnClick(CompanionDone finished) {
    companionOperation([](FilesystemScanner& scanner,
                          const std::filesystem::path& directory) { scanner.archiveSeals(directory); },
                       std::move(finished));
}

void AppDelegate::companionOperation(
    const std::function<void(FilesystemScanner&, const std::filesystem::path&)>& body,
    CompanionDone finished) {
    ui().execWork([this, body, finished] {
        Settings& settings = ui().settings();
        std::optional<std::filesystem::path> directory = settings.getSealDirectory();
        if (!directory) return;
        // The scanner writes and deletes companions all over the tree; they
        // are no changes to rescan. Start switches the watch on again.
        settings.disableWatchDirectory();
        bool done = false;
        fsScannerOperation([&](FilesystemScanner& scanner) {
            body(scanner, *directory);
            done = true;
        });
        if (finished) ui().execUI([finished, done, directory = *directory] { finished(done, directory); });
    });
}

std::shared_ptr<SignerAppService> AppDelegate::scopedSigner() {
    return std::make_shared<SignerAppService>(ui());
}

bool AppDelegate::startFilesystemScanner() {
    std::lock_guard lock(lock_);
    if (activeFSScanner_ || closing_) return false;
    // Built under the lock: a second operation asking meanwhile sees the
    // service as open and is dropped (or waits).
    activeFSScanner_ = std::make_shared<FSScanAppService>(*ui_, facilities_.localService.get());
    return true;
}

bool AppDelegate::waitUntilNoOperation(std::unique_lock<std::recursive_mutex>& lock,
                                       const std::function<bool()>& abandoned,
                                       const std::function<void()>& onWait) {
    bool waitAnnounced = false;
    while (activeFSScanner_ && !closing_) {
        if (abandoned && abandoned()) return false;
        if (!waitAnnounced && onWait) {
            waitAnnounced = true;
            lock.unlock();
            onWait();
            lock.lock();
            continue;
        }
        serviceEnded_.wait_for(lock, kWaitPoll);
    }
    return !closing_;
}

FilesystemScanner& AppDelegate::getFilesystemScanner() {
    std::lock_guard lock(lock_);
    if (!activeFSScanner_) throw ProcessingException("Filesystem scanner is not active.");
    return *activeFSScanner_->get();
}

void AppDelegate::endFilesystemScanner() {
    std::shared_ptr<FSScanAppService> ended;
    {
        std::lock_guard lock(lock_);
        ended = std::move(activeFSScanner_);
    }
    // A stop request may still hold the service; the last holder deletes it.
    ended.reset();
    serviceEnded_.notify_all();
}

bool AppDelegate::filesystemScannerIsActive() {
    std::lock_guard lock(lock_);
    return activeFSScanner_ != nullptr;
}

void AppDelegate::stopFilesystemScanner() {
    ui().execWork([this] { stopRunningOperation(); });
}

void AppDelegate::stopRunningOperation() {
    std::shared_ptr<FSScanAppService> running;
    {
        std::lock_guard lock(lock_);
        running = activeFSScanner_;
    }
    // Outside the lock: the operation ends its service while we wait.
    if (running) running->get()->stopAndWait();
}

bool AppDelegate::fsScannerOperation(const OperationBody& body) {
    return runOperation(body, WhenBusy::Drop, {}, {});
}

bool AppDelegate::fsScannerOperationWhenFree(const OperationBody& body,
                                             const std::function<bool()>& abandoned,
                                             const std::function<void()>& onWait) {
    return runOperation(body, WhenBusy::Wait, abandoned, onWait);
}

bool AppDelegate::runOperation(const OperationBody& body, WhenBusy whenBusy,
                               const std::function<bool()>& abandoned, const std::function<void()>& onWait) {
    {
        // Held from the wait to the start, so that no other operation comes
        // in between.
        std::unique_lock lock(lock_);
        if (whenBusy == WhenBusy::Wait && !waitUntilNoOperation(lock, abandoned, onWait)) return false;
        if (!startFilesystemScanner()) return false;
    }
    if (closing_) {
        // Shut down while the engine objects were built.
        endFilesystemScanner();
        return false;
    }
    MainWindowView& window = *window_;
    window.operationActive();
    ScopeExit end([this, &window] {
        endFilesystemScanner();
        window.operationInactive();
    });
    ui_->handleExceptionFor([&] { body(getFilesystemScanner()); });
    return true;
}

std::string AppDelegate::appDisplayNameForFilepath() const { return AppIdentity::fileNameForm(displayName_); }

void AppDelegate::evalVariableText(QLabel& field) const {
    field.setText(
        QString::fromStdString(AppIdentity::expandVariables(field.text().toStdString(), displayName_)));
}

bool AppDelegate::appIsSandboxed() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

void AppDelegate::shutdown() {
    if (closing_.exchange(true)) return;
    serviceEnded_.notify_all();
    keyringTasks_.finish();
    if (!ui_) return;
    // A stop request that comes before the operation's scan has begun is
    // lost on the scanner; ask until the operation has ended. None starts
    // any more.
    while (filesystemScannerIsActive()) {
        stopRunningOperation();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Destroyed while ui_ still points at it: its destructor waits for work
    // threads that may still reach it through ui() to post to the window.
    delete ui_.get();
    static_cast<void>(ui_.release());
}
