#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

class AppDelegate;
class MainWindow;
class Settings;
class UpdateCheck;

/// What the main window does: the three start-up phases, continuous
/// sealing (a scan on every counted change of the seal directory, on Start,
/// and 30 seconds after every scan that left seals outstanding), Stop, the
/// choice and display of the seal directory, verify-only, and the one-time
/// explanations.
///
/// Main thread, except triggerScan (any thread). Scans run as operations of
/// the delegate on work threads, one after another.
class MainController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kRescanDelay{30};
    /// The directory explanation comes back after 48 hours.
    static constexpr int64_t kSelectDirInfoInterval = 172800;

    MainController(MainWindow& window, AppDelegate& app);
    ~MainController() override;

    /// Hands the window to the delegate and shows the display name. A
    /// failure is fatal.
    void setupPhase1();
    /// The update check; once it lets start-up go on, the introduction on
    /// first start, then phase 3. Returns while the check runs, the window
    /// answering meanwhile; shown again during the check, it waits for the
    /// same check. A failure (unreadable preferences, say) is fatal.
    void setupPhase2();
    /// Shows verify-only, registers the watch, makes sure a usable seal
    /// directory is set (asking until one is, "Exit" being the way out),
    /// starts the first scan, explains the keychain once.
    void setupPhase3();

    /// Scans the seal directory once, on a work thread, after any scan
    /// running now; a request made while another one already waits is
    /// covered by it. A scan that leaves requested or pending seals (or runs
    /// while the watch cannot see the whole tree) arms the rescan timer.
    void triggerScan();
    /// Stop while an operation runs, else switch the watch on and scan.
    void startStopButtonOnClick();
    /// Cancels the rescan and waiting scans and stops the running operation.
    /// The watch stays on.
    void stopScanning();
    void selectDirectoryButtonOnClick();
    void openDirectoryButtonOnClick();
    void verifyOnlyCheckboxOnChange(bool checked);
    /// Starts the mandatory-update check (UpdateCheck), its downloads on
    /// work threads; `then` runs on the main thread when the start goes on
    /// (declining the update ends the application instead). Start, the
    /// directory choice and verify-only wait for it.
    void checkForUpdate(std::function<void()> then);
    bool isCheckingForUpdate() const;
    /// "Keychain Access", once per installation, when signing is on.
    void keychainUsageExplainer(Settings& settings);

    /// No scan starts any more, the rescan and a running update check are
    /// cancelled. For shutdown.
    void close();

    /// Archive Seals and Discard Seals as the menus and the tray ask for
    /// them: the delegate's commands, with rescans off while the watch is
    /// off, and the status (and a notification) saying that sealing is
    /// paused, with the archive's path, and how to resume.
    void archiveSeals();
    void discardSeals();

    /// Hands the sealing status (with the key reminder read anew) to the
    /// window and the tray.
    void showStatus();

    const QTimer& rescanTimer() const { return rescanTimer_; }
    /// Runs while the seal directory is missing: it looks every
    /// kFolderLookInterval whether the folder is back, then watches it again
    /// and scans.
    const QTimer& folderReturnTimer() const { return folderReturnTimer_; }
    static constexpr std::chrono::seconds kFolderLookInterval{5};

Q_SIGNALS:
    /// A scan ran to its end or failed (not: dropped, cancelled); on the
    /// main thread.
    void scanEnded();

private:
    /// The rest of the second phase: the introduction, then phase 3.
    void setupAfterUpdateCheck();
    /// What one scan operation came to, for the status.
    struct ScanOutcome;
    void scanOnce(uint64_t generation);
    /// On the main thread after the scan: the rescan, the status, the
    /// notifications.
    void scanFinished(uint64_t generation, const ScanOutcome& outcome);
    bool armRescan(uint64_t generation);
    /// The folder is gone: said once, and looked for until it is back.
    void folderMissing(const std::filesystem::path& directory);
    void lookForFolder();
    void companionOperationEnded(bool done, const std::filesystem::path& directory, bool archive);
    /// Cancels the rescan and waiting scans: a new generation.
    void cancelRescans();
    // Runs `action` on the main thread under the exception guard: a slot
    // must not let an exception into the event loop.
    void guarded(const std::function<void()>& action);

    MainWindow& window_;
    AppDelegate& app_;
    QTimer rescanTimer_;
    QTimer folderReturnTimer_;
    // Main thread: what was told already, so that it is told once.
    bool folderMissingTold_ = false;
    bool serviceUnreachableTold_ = false;
    // Orphans the user has archived or discarded once: not listed again.
    std::set<std::filesystem::path> acknowledgedOrphans_;
    std::function<void()> filesChanged_;
    std::unique_ptr<UpdateCheck> updateCheck_;

    // Held by a scan task for its whole scan, so scans run one at a time.
    std::recursive_mutex scanLock_;
    // Requests: a stop or close starts a new generation, and tasks of an
    // older one drop out; at most one task per generation waits.
    std::mutex requestMutex_;
    uint64_t generation_ = 0;
    bool scanQueued_ = false;
    uint64_t queuedGeneration_ = 0;
    bool closing_ = false;
};
