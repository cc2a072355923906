#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

/// The inotify watches of one directory tree, one per folder, and the folder
/// each watch descriptor stands for. Used by the watcher thread alone.
class InotifyTree {
public:
    /// The events asked for on every folder: changes of content and names.
    /// No IN_ATTRIB: permission, time and extended-attribute changes (our own
    /// tag writes among them) are never changes worth a rescan.
    static const uint32_t kEventMask;

    /// inotify_add_watch, or a stand-in that injects failures.
    using AddWatch = std::function<int(int fd, const char* path, uint32_t mask)>;

    /// `inotifyFd` stays owned by the caller. Arming gives up, leaving the
    /// rest unwatched, once `stopping` (when given) turns true.
    InotifyTree(int inotifyFd, const std::filesystem::path& root, AddWatch addWatch,
                const std::atomic<bool>* stopping = nullptr);

    struct Armed {
        bool filesInside = false;   // a file to be sealed was listed (when asked)
        bool limitReached = false;  // ENOSPC: the system's watch limit; arming stopped
    };

    /// Watches folder `relative` ("" for the root) and every folder below it.
    /// Each folder is watched before it is listed, so a file created
    /// meanwhile gives an event or is seen in the listing; with
    /// `lookForFiles` the listing tells whether files to be sealed are
    /// already inside. Symbolic links are not followed; folders that vanish
    /// or cannot be read are left out.
    Armed arm(const std::string& relative, bool lookForFiles);
    /// Ends the watches of folder `relative` and of every folder below it
    /// (the folder moved out of the tree or away under another name).
    void disarm(const std::string& relative);
    /// Forgets a watch that the kernel has ended (IN_IGNORED).
    void forget(int watchDescriptor);
    /// The folder of a watch relative to the root, or null.
    const std::string* folderOf(int watchDescriptor) const;

    /// `folder` + "/" + `name`, or `name` for the root.
    static std::string join(const std::string& folder, std::string_view name);

private:
    int fd_;
    std::string root_;
    AddWatch addWatch_;
    const std::atomic<bool>* stopping_;
    std::unordered_map<int, std::string> folders_;
};
