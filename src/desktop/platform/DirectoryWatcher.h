#pragma once

#include <filesystem>
#include <functional>
#include <string>

/// Runs a function on the application's main thread, later. Callable from
/// any thread.
using MainThreadPost = std::function<void(std::function<void()>)>;
/// Shows a problem of the watch to the user (a message for an alert).
using WatchProblemReport = std::function<void(const std::string& message)>;

/// Recursive change notification for one directory tree (the seal
/// directory). The callback runs on the application's main thread, at most
/// once per batch of changes; which changes count is the implementation's
/// contract. All operations may be called from any thread.
class DirectoryWatcher {
public:
    virtual ~DirectoryWatcher() = default;

    /// Ends any running watch, then watches every folder of `directory`'s
    /// tree. May return before the tree is armed (arming a large tree takes
    /// a while, and the main thread calls this): changes made before
    /// waitUntilArmed() returns may go unreported, so a scan started after
    /// it covers them. `onChange` is kept until the next watch() or unwatch().
    virtual void watch(const std::filesystem::path& directory, std::function<void()> onChange) = 0;
    /// Blocks until the running watch covers its whole tree (at once when
    /// none runs, or it was ended meanwhile). Never call it on the main
    /// thread with a large tree: that is the wait watch() spares it.
    virtual void waitUntilArmed() = 0;
    /// Ends the watch. Called on the main thread, no callback runs after it
    /// returns; called elsewhere, one already on its way may still run.
    virtual void unwatch() = 0;
    virtual bool isWatching() const = 0;
    /// False while some folders of the watched tree go unwatched because a
    /// system limit was reached; changes there are then only found by rescans.
    virtual bool isComplete() const = 0;
};
