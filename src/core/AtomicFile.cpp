#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>

#include "core/ProcessingException.h"

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 16;
constexpr std::size_t kRandomDigits = 12;

std::string randomHex(std::size_t digits) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char* const hexDigits = "0123456789abcdef";
    std::string text;
    text.reserve(digits);
    uint64_t bits = generator();
    for (std::size_t i = 0; i < digits; ++i) {
        if (i == 16) bits = generator();
        text.push_back(hexDigits[bits & 0xf]);
        bits >>= 4;
    }
    return text;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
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

std::error_code lastError(int error) { return std::error_code(error, std::generic_category()); }

}  // namespace

fs::path atomicTemporaryNameFor(const fs::path& target) {
    std::string name = "." + target.filename().string() + ".~" + randomHex(kRandomDigits) + ".tmp" +
                       target.extension().string();
    return target.has_parent_path() ? target.parent_path() / name : fs::path(name);
}

std::error_code tryWriteFileAtomically(const fs::path& target, const void* data, std::size_t size,
                                       Durability durability, FileAccess access) {
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = atomicTemporaryNameFor(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return lastError(errno);
    }
    if (fd < 0) return lastError(EEXIST);

    bool ok = writeAll(fd, static_cast<const char*>(data), size);
    if (ok && durability == Durability::Synced) ok = ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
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
        return lastError(error);
    }
    if (durability == Durability::Synced) syncDirectory(target);
    return {};
}

void writeFileAtomically(const fs::path& target, const void* data, std::size_t size, Durability durability,
                         FileAccess access) {
    const std::error_code error = tryWriteFileAtomically(target, data, size, durability, access);
    if (!error) return;
    std::error_code ignored;
    fs::path absolute = fs::absolute(target, ignored);
    if (ignored) absolute = target;
    throw ProcessingException("Write error '" + std::string(std::strerror(error.value())) + "' while writing " +
                              absolute.string() + " .");
}

void writeFileAtomically(const fs::path& target, const std::string& data, Durability durability,
                         FileAccess access) {
    writeFileAtomically(target, data.data(), data.size(), durability, access);
}

void syncFileSystemsOf(const std::vector<fs::path>& files) {
    std::set<fs::path> directories;
    for (const fs::path& file : files) directories.insert(file.has_parent_path() ? file.parent_path() : fs::path("."));
    std::set<dev_t> devices;
    for (const fs::path& directory : directories) {
        struct stat info;
        if (::stat(directory.c_str(), &info) != 0 || !devices.insert(info.st_dev).second) continue;
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        ::syncfs(fd);
        ::close(fd);
    }
}
