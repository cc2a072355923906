#include "engine/DirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/ProcessingException.h"
#include "engine/PathQuoting.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

// A directory this process cannot open, or that was replaced since its path
// was resolved: nobody who could work in it is kept out by leaving it.
bool cannotOpen(int error) {
    return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// File systems that lock no directories: NFS emulates flock() with record
// locks, whose exclusive kind needs a descriptor open for writing.
bool doesNotLock(int error) {
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

// "/" first, `real` last.
std::vector<fs::path> levelsOf(const fs::path& real) {
    std::vector<fs::path> levels;
    for (fs::path level = real;; level = level.parent_path()) {
        levels.push_back(level);
        if (level == level.root_path() || level.parent_path() == level) break;
    }
    std::reverse(levels.begin(), levels.end());
    return levels;
}

enum class Taken { Held, Unlockable, Stopped };

// flock(fd, mode), polling while another holder is in the way.
Taken take(int fd, int mode, const fs::path& shown, const std::function<void()>& waiting,
           const std::atomic<bool>& stop) {
    for (;;) {
        if (::flock(fd, mode | LOCK_NB) == 0) return Taken::Held;
        const int error = errno;
        if (error == EINTR) continue;
        if (doesNotLock(error)) return Taken::Unlockable;
        if (error != EWOULDBLOCK)
            throw ProcessingException("Cannot lock the directory " + quotedPath(shown) + ": " +
                                      std::strerror(error) + ".");
        if (stop) return Taken::Stopped;
        waiting();
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

DirectoryLock::DirectoryLock(const fs::path& directory,
                             const std::function<void(const fs::path& busy)>& onWait,
                             const std::atomic<bool>& stop) {
    std::error_code resolveError;
    const fs::path real = fs::canonical(directory, resolveError);
    if (resolveError) {
        acquired_ = true;
        return;
    }
    const std::vector<fs::path> levels = levelsOf(real);
    bool waited = false;
    for (size_t level = 0; level < levels.size(); ++level) {
        const bool tree = level + 1 == levels.size();
        // Messages name the directory as the caller gave it.
        const fs::path& shown = tree ? directory : levels[level];
        FileDescriptor fd(::open(levels[level].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            if (cannotOpen(errno)) continue;
            throw ProcessingException("Cannot open the directory " + quotedPath(shown) +
                                      " to lock it: " + std::strerror(errno) + ".");
        }
        auto waiting = [&] {
            if (waited) return;
            waited = true;
            if (onWait) onWait(shown);
        };
        switch (take(fd.get(), tree ? LOCK_EX : LOCK_SH, shown, waiting, stop)) {
            case Taken::Held:
                held_.push_back(std::move(fd));
                break;
            case Taken::Unlockable:
                break;
            case Taken::Stopped:
                held_.clear();
                return;
        }
    }
    acquired_ = true;
}
