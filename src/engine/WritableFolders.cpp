#include "engine/WritableFolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/AtomicFile.h"
#include "core/ProcessingException.h"
#include "engine/DirectoryWalker.h"
#include "engine/PathQuoting.h"

namespace {

// Empty when a file could be created (and removed again) in the open
// directory `directoryFd`, else the reason.
std::string creationProblemIn(int directoryFd, const std::string& folder) {
    // A state file's temporary name: the walk passes it over, and a scan's
    // leftover sweep removes it.
    const std::string name = atomicTemporaryNameFor(folder + ".probe.sealstate").filename().native();
    for (;;) {
        const int fd =
            ::openat(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlinkat(directoryFd, name.c_str(), 0);
            return {};
        }
        if (errno != EINTR) return std::strerror(errno);
    }
}

}  // namespace

bool WritableFolders::takesNewFiles(const WalkEntry& entry) {
    const std::string_view folder(entry.path.data(), entry.path.size() - entry.name.size());
    if (folder != folder_) {
        folder_.assign(folder);
        reason_ = creationProblemIn(entry.directoryFd, folder_);
    }
    return reason_.empty();
}

void WritableFolders::require(const WalkEntry& entry) {
    if (takesNewFiles(entry)) return;
    throw ProcessingException("The state file of " + quotedPath(entry.path) +
                              " cannot be created in its folder: " + reason_ +
                              ". The file is registered once the folder can be written.");
}
