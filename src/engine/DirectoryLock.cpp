#include "engine/DirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/PrintableName.h"
#include "core/ProcessingException.h"

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Failures that leave nothing in the directory to protect.
bool nothingToLock(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOENT || error == ENOTDIR;
}

}  // namespace

DirectoryLock::DirectoryLock(const std::filesystem::path& directory, const std::function<void()>& onWait,
                             const std::atomic<bool>& stop) {
    const std::filesystem::path file = directory / kLockFileName;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Someone else's lock file in a shared directory still serves read-only.
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        if (nothingToLock(errno)) {
            acquired_ = true;
            return;
        }
        throw ProcessingException("Cannot open the lock file " + quotedPath(file) + ": " +
                                  std::strerror(errno) + ".");
    }
    bool waiting = false;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            acquired_ = true;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            throw ProcessingException("Cannot lock " + quotedPath(file) + ": " + std::strerror(error) + ".");
        }
        if (stop) return;
        if (!waiting) {
            waiting = true;
            if (onWait) onWait();
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}
