#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/platform/DirectoryWatcher.h"

/// DirectoryWatcher on inotify: a watch per folder of the tree, armed and
/// read by a thread of its own, so that watch() returns at once however
/// large the tree. That thread belongs to the running watch: the next
/// watch(), unwatch() and the destructor wake it (an eventfd) and join it. A new folder is watched and then
/// listed, so files already inside it count. The first counted change opens a batch; when the batch window
/// has passed (from that first change, never restarted by later ones) the callback is posted to the main
/// thread once. So a stream of changes gives one callback per window, never none.
///
/// What counts (countsAsChange): a file to be sealed (FilesystemScanner's
/// name filter) created, written, deleted, or moved in or out; a folder that
/// appears with such files inside; a lost event queue (IN_Q_OVERFLOW).
/// Metadata alone (permissions, times, extended attributes) never counts,
/// nor do folders themselves or companion files.
///
/// A system limit (fs.inotify.max_user_watches, max_user_instances) leaves
/// folders unwatched: isComplete() turns false, and the problem is reported
/// once per watcher object, through the main thread.
class InotifyWatcher : public DirectoryWatcher {
public:
    static constexpr std::chrono::milliseconds kBatchWindow{2000};

    /// inotify_add_watch, or a stand-in that injects failures.
    using AddWatch = std::function<int(int fd, const char* path, uint32_t mask)>;

    /// `reportProblem` is called through `postToMainThread`.
    InotifyWatcher(MainThreadPost postToMainThread, WatchProblemReport reportProblem,
                   std::chrono::milliseconds batchWindow = kBatchWindow, AddWatch addWatch = {});
    ~InotifyWatcher() override;

    void watch(const std::filesystem::path& directory, std::function<void()> onChange) override;
    void waitUntilArmed() override;
    void unwatch() override;
    bool isWatching() const override;
    bool isComplete() const override;

    /// Whether an event on a non-folder entry named `name` with inotify
    /// `mask` is a change worth a rescan.
    static bool countsAsChange(uint32_t mask, std::string_view name);

private:
    struct Session;
    class ArmedSignal;
    void run(Session& session);
    bool drain(Session& session);
    bool handle(Session& session, uint32_t mask, int watchDescriptor, std::string_view name);
    void noteArmed(Session& session, bool limitReached);
    void reportOnce(const std::string& message);
    void stopLocked();

    MainThreadPost post_;
    WatchProblemReport report_;
    std::chrono::milliseconds window_;
    AddWatch addWatch_;
    mutable std::mutex mutex_;
    std::unique_ptr<Session> session_;
    std::atomic<bool> problemReported_{false};
};
