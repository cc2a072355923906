/*
 * Replaces a file's contents by filling a new temporary file and renaming it over the target. The
 * bytes pass through writeAll, an fsync if Synced, close and rename, in that order; the errno of
 * the first step to fail ends up in the exception. Callers that write many files Unsynced can
 * flush them together afterwards with syncFileSystemsOf. No state is kept between calls.
 */
#include "engine/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "core/ProcessingException.h"
#include "engine/CompanionFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 16;

[[noreturn]] void throwWriteError(const fs::path& target, int error) {
    // Resolving the path can itself fail, for example when the working directory is gone; the
    // message then shows the path as given.
    std::error_code ignored;
    fs::path absolute = fs::absolute(target, ignored);
    if (ignored) absolute = target;
    throw ProcessingException("Write error '" + std::string(std::strerror(error)) + "' while writing " +
                              absolute.string() + " .");
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // write() may take fewer bytes than asked, so the loop advances by what was taken. On
        // false, errno still holds the cause for the caller; a size of 0 succeeds without a write.
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the rename itself durable; a failure here loses nothing that the
// data fsync has not already secured, so it is not an error.
void syncDirectory(const fs::path& target) {
    fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void writeFileAtomically(const fs::path& target, const void* data, std::size_t size, Durability durability) {
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = CompanionFiles::temporaryNameFor(target);
        // O_EXCL refuses a name that exists, so another writer's temporary is never opened. Only
        // that refusal (EEXIST) earns a new name, up to kNameAttempts times.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throwWriteError(target, errno);
    }
    if (fd < 0) throwWriteError(target, EEXIST);

    bool ok = writeAll(fd, static_cast<const char*>(data), size);
    if (ok && durability == Durability::Synced) ok = ::fsync(fd) == 0;
    // Saved here because close and unlink below may overwrite errno.
    int error = ok ? 0 : errno;
    // close can report a delayed write error, which must stop the rename; it counts only if
    // nothing failed before it.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        throwWriteError(target, error);
    }
    if (durability == Durability::Synced) syncDirectory(target);
}

void writeFileAtomically(const fs::path& target, const std::string& data, Durability durability) {
    writeFileAtomically(target, data.data(), data.size(), durability);
}

void syncFileSystemsOf(const std::vector<fs::path>& files) {
    std::set<fs::path> directories;
    for (const fs::path& file : files) directories.insert(file.has_parent_path() ? file.parent_path() : fs::path("."));
    std::set<dev_t> devices;
    for (const fs::path& directory : directories) {
        struct stat info;
        // The insert fails for a device already seen: three directories on two file systems lead
        // to two flushes.
        if (::stat(directory.c_str(), &info) != 0 || !devices.insert(info.st_dev).second) continue;
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        ::syncfs(fd);
        ::close(fd);
    }
}
