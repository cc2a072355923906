/*
 * Moves tasks between the main thread and a pool of work threads, and turns their failures into
 * alerts. execWork() and execUI() both go through execInContext(), which runs a task in place when
 * the caller is already on the right side and queues it under handleExceptionFor() otherwise. That
 * guard reports through showError(), which itself uses execUI(), so alerts run on the main thread.
 * The Settings object is built on first use under a mutex and shared by the threads.
 */
#include "desktop/DesktopUI.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include "desktop/MainWindowView.h"
#include "desktop/Settings.h"
#include "desktop/TagWriter.h"
#include "desktop/platform/AlertPresenter.h"
#include "desktop/platform/Notifier.h"
#include "desktop/platform/PreferencesStore.h"

namespace {

// Work tasks block (a scan waits for the one before it); the pool grows so
// that a blocked task never holds back another, a stop request above all.
constexpr int kWorkThreads = 32;
constexpr std::chrono::milliseconds kPopupDuration{3000};

}  // namespace

DesktopUI::DesktopUI(MainWindowView& window, DesktopPlatform platform)
    : window_(window),
      platform_(std::move(platform)),
      mainContext_(std::make_unique<QObject>()),
      workPool_(std::make_unique<QThreadPool>()),
      tagWriter_(std::make_unique<TagWriter>(
          [this](const std::string& file, ValidityStatus status, std::optional<ValidityStatus> left) {
              return writeTag(file.c_str(), status, left);
          })) {
    workPool_->setMaxThreadCount(kWorkThreads);
    // Queued, so the window is first touched when the event loop runs, not during this
    // constructor.
    postToMain([this] { window_.setProgressVisible(false); });
}

DesktopUI::~DesktopUI() {
    // The order matters: clear() drops tasks not yet started, waitForDone() lets running ones
    // finish, and only then may settings_ go, since a running task may still be using it.
    workPool_->clear();
    workPool_->waitForDone();
    settings_.reset();
}

Settings& DesktopUI::settings() {
    // Held through the whole creation, so two threads asking at once get the same object. An
    // exception on the way leaves settings_ null.
    std::lock_guard lock(settingsMutex_);
    if (!settings_) {
        MainThreadPost post = [this](std::function<void()> task) { postToMain(std::move(task)); };
        WatchProblemReport report = [this](const std::string& message) { showError(message, false, false); };
        settings_ = std::make_unique<Settings>(platform_.openPreferences(), *platform_.secrets,
                                               platform_.newWatcher(std::move(post), std::move(report)));
    }
    return *settings_;
}

bool DesktopUI::isMainThread() {
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application object no thread counts as the main one, so tasks for the main queue
    // are then posted.
    return application != nullptr && QThread::currentThread() == application->thread();
}

void DesktopUI::waitingForDirectory(const std::filesystem::path& directory) {
    postToMain([this, directory] { window_.showWaitingForDirectory(directory); });
}

void DesktopUI::showSealingStatus() { window_.showSealingStatus(status_); }

void DesktopUI::notify(const Notification& notification) {
    execUI([this, notification] {
        if (platform_.notifier) platform_.notifier->notify(notification);
    });
}

void DesktopUI::postToMain(Task task) {
    // The queued connection defers the task to the event loop of the thread that created
    // mainContext_, even when the caller is on that thread.
    QMetaObject::invokeMethod(mainContext_.get(), std::move(task), Qt::QueuedConnection);
}

void DesktopUI::execInContext(Queue queue, InlineErrors inlineErrors, Task task) {
    // Equal sides mean the caller is already in place: on the main thread for Main, off it for
    // Work. A pool task that calls execWork() therefore runs the inner task itself and takes no
    // second thread.
    if (isMainThread() == (queue == Queue::Main)) {
        if (inlineErrors == InlineErrors::Guarded) {
            handleExceptionFor(task);
        } else {
            task();
        }
        return;
    }
    // A queued task has no caller left to catch its exception, which would otherwise escape into
    // the event loop or a pool thread.
    auto guarded = [this, task = std::move(task)] { handleExceptionFor(task); };
    if (queue == Queue::Main) {
        postToMain(std::move(guarded));
    } else {
        workPool_->start(std::move(guarded));
    }
}

void DesktopUI::execWork(Task task) { execInContext(Queue::Work, InlineErrors::Guarded, std::move(task)); }

void DesktopUI::execUI(Task task) { execInContext(Queue::Main, InlineErrors::Propagate, std::move(task)); }

void DesktopUI::handleExceptionFor(const Task& task) {
    try {
        task();
    } catch (const std::exception& error) {
        const char* what = error.what();
        showError(what != nullptr && *what != '\0' ? what : "Unknown cause.", false, true);
    }
}

void DesktopUI::showError(const std::string& message, bool fatal, bool offerExit) {
    execUI([this, message, fatal, offerExit] {
        window_.setSpinnerAnimating(false);
        window_.setStampIconVisible(false);
        Alert alert;
        alert.style = Alert::Style::Critical;
        alert.messageText = "An Error Occurred";
        alert.informativeText = message;
        if (fatal) {
            alert.buttons = {"Exit"};
        } else {
            alert.buttons = {"Continue"};
            if (offerExit) alert.buttons.push_back("Exit");
        }
        int chosen = platform_.alerts->run(alert);
        // Button 1 is "Exit" only in the list {"Continue", "Exit"}, hence the test of offerExit. A
        // fatal error ends the process whatever was chosen.
        if (fatal || (offerExit && chosen == 1)) platform_.exitProcess(1);
    });
}

void DesktopUI::showPopup(const std::string& /*title*/, const std::string& text) {
    execUI([this, text] {
        Alert alert;
        alert.style = Alert::Style::Informational;
        alert.messageText = "Message";
        alert.informativeText = text;
        alert.buttons = {"Ok"};
        alert.closeAfter = kPopupDuration;
        platform_.alerts->run(alert);
    });
}

std::string DesktopUI::getClientVersion() const {
    return std::string("QVSigilvault/") + QV_DESKTOP_VERSION + "/" + QV_BUILD_NUMBER;
}
