#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/UIInterface.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/SealingStatus.h"
#include "desktop/platform/FileTags.h"

struct Notification;

class MainWindowView;
class QObject;
class QThreadPool;
class Settings;
class TagWriter;

/// The desktop's UIInterface: turns the engine's reports into updates of
/// the main window, alerts, and tags on the sealed files. Also carries the
/// two execution contexts of the desktop application (the main thread's
/// event loop for everything that touches a window, a pool of work threads
/// for engine work), the exception guard that turns a failed task into an
/// error alert, and the one Settings object.
///
/// Exactly one exists; the application delegate owns it. Construct it on the
/// main thread, after the QApplication.
class DesktopUI : public UIInterface {
public:
    using Task = std::function<void()>;

    enum class Queue { Main, Work };
    /// What happens to an exception of a task that runs at once on the
    /// calling thread; posted tasks always run guarded.
    enum class InlineErrors { Guarded, Propagate };

    /// Tag names by ValidityStatus (Valid, Pending, Invalid); Unknown has none.
    static constexpr std::array<const char*, 3> kTagTextByValidity = {"Green", "Yellow", "Red"};

    /// Hides the progress bar (posted). `window` must outlive this object.
    DesktopUI(MainWindowView& window, DesktopPlatform platform);
    /// Drops queued work and waits for work tasks that run: stop the
    /// scanner first. Then ends the directory watch.
    ~DesktopUI() override;

    /// The platform facilities, for the windows' own alerts (answerable in
    /// tests), the clock and the process exit.
    const DesktopPlatform& platform() const { return platform_; }

    /// The one Settings, created on first use. Throws "Cannot get user
    /// defaults." when the preferences cannot be read; the next call tries
    /// again.
    Settings& settings();

    /// Runs `task` at once on the calling thread when the caller is on the
    /// main thread and `queue` is Main, or off it and `queue` is Work (under
    /// the guard when `inlineErrors` is Guarded). Otherwise posts it, under
    /// the guard, and returns at once.
    void execInContext(Queue queue, InlineErrors inlineErrors, Task task);
    /// execInContext(Work, Guarded, task).
    void execWork(Task task);
    /// execInContext(Main, Propagate, task).
    void execUI(Task task);
    /// Runs `task` now; a std::exception becomes the error alert with
    /// "Continue" and "Exit" (its message, or "Unknown cause." when empty).
    void handleExceptionFor(const Task& task);

    // UIInterface. The engine calls these on its work thread.
    void startScan() override;
    void stopScan() override;
    /// Refreshes the window at most once a wall-clock second, and always for
    /// every 1024th file and the final call, which also stores the count as
    /// the number of files at the last scan.
    void perFileScanned(const FileScanInfo& info, bool final) override;
    /// The "An Error Occurred" alert: "Exit" alone when `fatal`, else
    /// "Continue", then "Exit" when `offerExit`. Exit ends the process with 1.
    void showError(const std::string& message, bool fatal, bool offerExit) override;
    /// The message alone (not the title) with "Ok"; closes itself after 3 s.
    void showPopup(const std::string& title, const std::string& text) override;
    /// "QVSigilvault/" + version + "/" + build number.
    std::string getClientVersion() const override;
    /// Sets the file's tag ("Green", "Yellow", "Red"; Unknown removes all
    /// tags). Only when the owner may write the file, and only when the tags
    /// differ. No permission, or a file system without user extended
    /// attributes, is silent; any other failure throws "Cannot set file
    /// label, error: domain=POSIX code=<errno> description=... reason=...".
    /// Between startScan() and stopScan() the tag is written in the
    /// background instead (TagWriter), all of them by the end of stopScan(),
    /// which shows the first failure as an error alert.
    void setValidityStatus(const std::filesystem::path& file, ValidityStatus status) override;
    /// Shows the wait in the window (posted).
    void waitingForDirectory(const std::filesystem::path& directory) override;
    /// Collects the entry for the sealing status (posted); the scan names
    /// them all again in the error it ends with.
    void filePassedOver(const std::filesystem::path& entry, const std::string& reason) override;

    /// A seal written by the running scan (SealCountingUI): from then on the
    /// scan's counters show one completed seal more and one pending less,
    /// and the status knows when the last seal arrived. Outside a scan
    /// (startScan to stopScan) nothing. Engine thread.
    void noteSealWritten();
    /// `info` with the seals written since the running (or last) scan
    /// started: the engine counts a file as pending when it meets it, before
    /// its seal is fetched at the end of the scan.
    FileScanInfo withSealsWritten(FileScanInfo info) const;

    /// What the status line and the tray show. Main thread only; after a
    /// change, showSealingStatus().
    SealingStatus& sealingStatus() { return status_; }
    /// Hands the sealing status to the window. Main thread.
    void showSealingStatus();
    /// Sends a desktop notification (posted to the main thread when called
    /// elsewhere); nothing without a notifier.
    void notify(const Notification& notification);

    /// Shows the disk bytes read and written since the scan started, with
    /// their rates; at most every 2 seconds. Unreadable counters leave the
    /// texts unchanged.
    void updateStats();
    /// `amount` per second since the scan started; 0 within its first second.
    uint64_t calculateGradient(uint64_t amount) const;

private:
    static bool isMainThread();
    void postToMain(Task task);
    /// The tag of setValidityStatus(); returns whether it was changed.
    /// `left`: the status whose tag this program set on the file earlier in
    /// the scan, which spares the look at the file's tags and mode.
    bool writeTag(const char* path, ValidityStatus status, std::optional<ValidityStatus> left);
    void finishBackgroundTags();
    void showProgress(const FileScanInfo& info);

    MainWindowView& window_;
    DesktopPlatform platform_;
    std::unique_ptr<QObject> mainContext_;  // receives posted tasks; drops them when destroyed
    std::unique_ptr<QThreadPool> workPool_;
    std::unique_ptr<TagWriter> tagWriter_;  // writes through platform_.tags
    std::atomic<bool> tagsInBackground_{false};

    std::mutex settingsMutex_;
    std::unique_ptr<Settings> settings_;

    // The running scan's seals, and its last counters from the engine.
    std::atomic<bool> scanRunning_{false};
    std::atomic<uint64_t> sealsWritten_{0};
    std::atomic<int64_t> lastSealAt_{0};
    std::mutex lastInfoMutex_;
    std::optional<FileScanInfo> lastInfo_;
    SealingStatus status_;  // main thread

    std::atomic<int64_t> lastStatsUpdate_{0};
    std::atomic<int64_t> lastProgressUpdate_{0};
    std::atomic<int64_t> scanStartTime_{0};
    // Main thread only.
    std::optional<uint64_t> bytesReadAtStart_;
    std::optional<uint64_t> bytesWrittenAtStart_;
};
