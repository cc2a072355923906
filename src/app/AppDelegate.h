#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppFacilities.h"
#include "core/WorkQueue.h"

class DesktopUI;
class FSScanAppService;
class FilesystemScanner;
class MainWindow;
class QLabel;
class SignerAppService;

/// The desktop application's delegate: owns the one DesktopUI (and through
/// it the Settings) and is the only place where engine objects are made.
/// Every piece of engine work runs as an *operation*: a body that receives a
/// FilesystemScanner built for it alone from the settings of that moment,
/// destroyed when the body returns. At most one operation runs at a time.
///
/// Main thread unless said otherwise. Operations run on work threads.
class AppDelegate {
public:
    using OperationBody = std::function<void(FilesystemScanner&)>;

    explicit AppDelegate(AppFacilities facilities);
    /// shutdown().
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    /// Keeps the main window, creates the DesktopUI driving it, fixes the
    /// display name. Once, from the window's first set-up phase, on the main
    /// thread after the QApplication exists. `window` must outlive the
    /// DesktopUI: shutdown() ends it.
    void lateInit(MainWindow& window);
    /// The bridge; only after lateInit.
    DesktopUI& ui();
    MainWindow& mainWindow();
    const AppFacilities& facilities() const { return facilities_; }
    /// Keyring calls of the windows, on one thread, one after another in the
    /// order asked: they block, and a later write must not overtake an
    /// earlier one. shutdown() lets the queued ones finish.
    WorkQueue& keyringTasks() { return keyringTasks_; }

    /// Files opened with the application (command line, file manager, a
    /// later start): launchVerifyFiles.
    void openFiles(const std::vector<std::string>& paths);
    /// Opens the verification view for `paths` (also the drop target's way).
    void launchVerifyFiles(const std::vector<std::string>& paths);

    /// How a discard or archive ended, on the main thread: `done` tells
    /// whether its operation ran to its end (not dropped, not failed) for
    /// `directory`. Not called when nothing started (no seal directory, the
    /// confirmation declined).
    using CompanionDone = std::function<void(bool done, const std::filesystem::path& directory)>;

    /// Menu command: discardSeals.
    void menuDiscardSeals(CompanionDone finished = {});
    /// Asks "Seal Deletion" (Cancel the default); on "Yes, discard all"
    /// switches the watch off and deletes every companion file of the seal
    /// directory in an operation.
    void discardSeals(CompanionDone finished = {});
    /// Menu command: the seal archive of the seal directory, in an operation,
    /// with the watch off. Without a seal directory nothing happens.
    void menuArchiveOnClick(CompanionDone finished = {});

    /// A new Signer service from the current settings; the caller holds it
    /// as long as it needs the Signer. Keyring: work thread.
    std::shared_ptr<SignerAppService> scopedSigner();

    // The scanner service of the running operation; guarded by the
    // delegate's lock. Any thread.
    /// Opens a scanner service unless one is open or the application shuts
    /// down (false): the first step of every operation. Builds the engine
    /// objects under the lock: blocks on the keyring, may throw.
    bool startFilesystemScanner();
    /// Throws ProcessingException "Filesystem scanner is not active." when
    /// no scanner service is open.
    FilesystemScanner& getFilesystemScanner();
    /// Drops the scanner service: the scanner, then its APICaller and Signer.
    void endFilesystemScanner();
    bool filesystemScannerIsActive();
    /// Asks the running operation to stop (posted to a work thread, which
    /// waits for it). Nothing when none runs.
    void stopFilesystemScanner();

    /// Runs one operation on the calling thread (a work thread): opens a
    /// scanner service, tells the window, runs `body` under the exception
    /// guard (an error becomes the "An Error Occurred" alert), closes the
    /// service and tells the window. While another operation runs the body is
    /// dropped: returns false, nothing shown. An error while the engine
    /// objects are built propagates before the window is told anything.
    bool fsScannerOperation(const OperationBody& body);
    /// fsScannerOperation, but waiting for a running operation to end
    /// instead of dropping the body: `onWait` is called once (on this thread)
    /// when the wait begins, and the wait ends without running the body,
    /// false, once `abandoned` answers true or the application shuts down.
    bool fsScannerOperationWhenFree(const OperationBody& body, const std::function<bool()>& abandoned,
                                    const std::function<void()>& onWait);

    std::string appDisplayName() const { return displayName_; }
    /// The display name with only ASCII letters, "_", "-", "." and "," kept.
    std::string appDisplayNameForFilepath() const;
    /// Expands "${appName}" and "${appNameForFilepath}" in the label's text.
    void evalVariableText(QLabel& field) const;
    /// Whether the environment holds APP_SANDBOX_CONTAINER_ID (any value).
    static bool appIsSandboxed();

    /// Ends the application's engine work: no operation starts any more, a
    /// running one is stopped and waited for, queued keyring calls finish,
    /// and the DesktopUI goes (waiting for its work threads). Idempotent.
    void shutdown();

private:
    enum class WhenBusy { Drop, Wait };
    bool runOperation(const OperationBody& body, WhenBusy whenBusy, const std::function<bool()>& abandoned,
                      const std::function<void()>& onWait);
    /// Waits until no scanner service is open; false once `abandoned`
    /// answers true or the application shuts down. `lock` holds lock_.
    bool waitUntilNoOperation(std::unique_lock<std::recursive_mutex>& lock,
                              const std::function<bool()>& abandoned, const std::function<void()>& onWait);
    void stopRunningOperation();
    /// Steps 3 to 5 of discarding and archiving: posted to a work thread.
    void companionOperation(const std::function<void(FilesystemScanner&, const std::filesystem::path&)>& body,
                            CompanionDone finished);

    AppFacilities facilities_;
    MainWindow* window_ = nullptr;
    std::string displayName_;
    std::atomic<bool> closing_{false};

    std::recursive_mutex lock_;
    std::condition_variable_any serviceEnded_;
    std::shared_ptr<FSScanAppService> activeFSScanner_;

    WorkQueue keyringTasks_{"keyring task", 1};
    std::unique_ptr<DesktopUI> ui_;  // last: goes first, while what it uses is still there
};
