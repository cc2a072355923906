/*
 * Keeps a map from inotify watch descriptors to folder paths relative to the root, in step with
 * the kernel's watches. Arming walks a tree with a stack of pending folders and fills the map;
 * disarming and forgetting take entries out, and an event is turned back into a path by looking
 * its descriptor up. No lock guards the map, so one thread has to make the calls.
 */
#include "desktop/platform/InotifyTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/FileDescriptor.h"
#include "engine/FilesystemScanner.h"

// The last three are flags rather than events: a non-folder is refused, a symbolic link is not
// followed, and entries already unlinked give no more events.
const uint32_t InotifyTree::kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

InotifyTree::InotifyTree(int inotifyFd, const std::filesystem::path& root, AddWatch addWatch,
                         const std::atomic<bool>* stopping)
    : fd_(inotifyFd), root_(root.string()), addWatch_(std::move(addWatch)), stopping_(stopping) {}

std::string InotifyTree::join(const std::string& folder, std::string_view name) {
    std::string joined = folder;
    if (!joined.empty()) joined += '/';
    joined += name;
    return joined;
}

InotifyTree::Armed InotifyTree::arm(const std::string& relative, bool lookForFiles) {
    Armed armed;
    std::vector<std::string> pending{relative};
    while (!pending.empty()) {
        // Checked once per folder; what was found so far is returned, with limitReached still
        // false.
        if (stopping_ != nullptr && stopping_->load()) return armed;
        std::string folder = std::move(pending.back());
        pending.pop_back();
        std::string absolute = folder.empty() ? root_ : root_ + "/" + folder;
        int watch = addWatch_(fd_, absolute.c_str(), kEventMask);
        if (watch < 0) {
            if (errno == ENOSPC) {
                armed.limitReached = true;
                return armed;
            }
            continue;  // vanished, unreadable, or not a folder (any more)
        }
        // A folder watched already keeps its descriptor and takes this name.
        folders_[watch] = folder;

        FileDescriptor folderFd(::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folderFd.valid()) continue;
        DIR* listing = ::fdopendir(folderFd.get());
        if (listing == nullptr) continue;
        // From here the stream owns the descriptor; had fdopendir failed, folderFd would still
        // close it.
        int fd = folderFd.release();  // closedir closes it
        while (const dirent* entry = ::readdir(listing)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            // Some filesystems leave the type out of the listing; fstatat then supplies it,
            // without following links.
            if (type == DT_UNKNOWN) {
                struct stat status {};
                if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                pending.push_back(join(folder, name));
            } else if (lookForFiles && type == DT_REG && !armed.filesInside) {
                armed.filesInside = FilesystemScanner::toBeHandled(std::filesystem::path(name));
            }
        }
        ::closedir(listing);
    }
    return armed;
}

void InotifyTree::disarm(const std::string& relative) {
    // The slash keeps siblings apart: disarming "a/b" also ends "a/b/c" but leaves "a/bc".
    std::string prefix = relative + "/";
    for (auto it = folders_.begin(); it != folders_.end();) {
        const std::string& folder = it->second;
        if (folder == relative || folder.compare(0, prefix.size(), prefix) == 0) {
            inotify_rm_watch(fd_, it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

// disarm() has already erased its entries when their IN_IGNORED arrives, and erasing an absent key
// does nothing.
void InotifyTree::forget(int watchDescriptor) { folders_.erase(watchDescriptor); }

const std::string* InotifyTree::folderOf(int watchDescriptor) const {
    auto found = folders_.find(watchDescriptor);
    return found == folders_.end() ? nullptr : &found->second;
}
