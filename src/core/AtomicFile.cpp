/*
 * Replaces files so that a reader of the target name finds either the old content or the complete
 * new one. The data goes to a temporary in the target's own directory, which is flushed if asked
 * for, closed and then renamed over the target. An AtomicFile is created, written, optionally
 * finished and then committed; without a commit its destructor removes the temporary. The free
 * functions run that sequence in one call, where the try forms return an error code and the others
 * throw. Names can also be resolved against an open directory descriptor.
 */
#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>

#include "core/PrintableName.h"
#include "core/ProcessingException.h"
#include "core/Util.h"

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 16;
constexpr std::size_t kRandomDigits = 12;
constexpr std::string_view kRandomMark = ".~";
constexpr std::string_view kTemporaryMark = ".tmp";
// A target's extension longer than this is left out of its temporary's name.
constexpr std::size_t kLongestEnding = 16;

// Uses six of the generator's eight bytes, which give the twelve digits. Each thread has its own
// generator, so no lock is needed; a name that is taken all the same is caught by O_EXCL in
// createTemporary.
std::string randomHex() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const uint64_t bits = generator();
    std::array<uint8_t, kRandomDigits / 2> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return Util::toHex(bytes.data(), bytes.size());
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Makes the rename itself durable; a failure here loses nothing that the
// data fsync has not already secured, so it is not an error.
void syncDirectory(const fs::path& target) {
    // A bare name such as "notes.txt" has no parent path and lies in the current directory.
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

std::error_code errorOf(int error) { return std::error_code(error, std::generic_category()); }

// For error messages only: if the absolute path cannot be found, the path as given has to do.
fs::path absoluteOf(const fs::path& file) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(file, ignored);
    return ignored ? file : absolute;
}

[[noreturn]] void throwWriteError(const fs::path& target, std::error_code error) {
    throw ProcessingException("Write error '" + std::string(std::strerror(error.value())) +
                              "' while writing " + printableName(absoluteOf(target).native()) + " .");
}

// Creates a fresh temporary for `target`, relative to `directoryFd`; an empty descriptor and `error` on
// failure.
std::pair<fs::path, FileDescriptor> createTemporary(int directoryFd, const fs::path& target,
                                                    FileAccess access,
                                                    const std::optional<std::string>& ending,
                                                    std::error_code& error) {
    // The mode applies from the moment of creation, so an owner-only file is at no time open to
    // others. The process's umask narrows 0666 as for other new files.
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        fs::path name = ending ? atomicTemporaryNameFor(target, *ending) : atomicTemporaryNameFor(target);
        FileDescriptor fd(
            ::openat(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid()) {
            error.clear();
            return {std::move(name), std::move(fd)};
        }
        // Only a name already taken is worth another try with fresh digits; a missing folder or a
        // full disk would fail again. After sixteen taken names the caller gets EEXIST.
        if (errno != EEXIST) break;
    }
    error = errorOf(errno);
    return {};
}

}  // namespace

fs::path atomicTemporaryNameFor(const fs::path& target) {
    const std::string extension = target.extension().native();
    // The extension counts with its dot, so up to 15 characters after the dot are kept.
    // "report.pdf" gives a name like ".~0123456789ab.tmp.pdf".
    return atomicTemporaryNameFor(target, extension.size() <= kLongestEnding ? extension : std::string());
}

fs::path atomicTemporaryNameFor(const fs::path& target, std::string_view ending) {
    // Of fixed length, whatever the target's name: a temporary must never
    // pass the file system's limit on names where its target fits.
    std::string name(kRandomMark);
    name.append(randomHex()).append(kTemporaryMark).append(ending);
    return target.has_parent_path() ? target.parent_path() / name : fs::path(name);
}

std::optional<AtomicTemporaryName> parseAtomicTemporaryName(std::string_view name) {
    // 2 + 12 + 4 = 18 characters.
    constexpr std::size_t kMiddle = kRandomMark.size() + kRandomDigits + kTemporaryMark.size();
    // The length check also keeps the unsigned subtraction that starts the loop below from
    // wrapping around.
    if (name.size() < kMiddle || name[0] != '.') return std::nullopt;
    auto markedAt = [&](std::size_t at) {
        if (name.substr(at, kRandomMark.size()) != kRandomMark) return false;
        if (name.substr(at + kRandomMark.size() + kRandomDigits, kTemporaryMark.size()) != kTemporaryMark)
            return false;
        for (char c : name.substr(at + kRandomMark.size(), kRandomDigits))
            if (!isLowerHex(c)) return false;
        return true;
    };
    // The last ".~<digits>.tmp" counts: a target name may hold the pattern
    // too. After a target name (from 2 on) it is a name of earlier versions,
    // at the start one of today's.
    for (std::size_t at = name.size() - kMiddle; at >= 2; --at) {
        if (markedAt(at))
            return AtomicTemporaryName{std::string(name.substr(1, at - 1)),
                                       std::string(name.substr(at + kMiddle))};
    }
    if (markedAt(0)) return AtomicTemporaryName{std::string(), std::string(name.substr(kMiddle))};
    return std::nullopt;
}

// Takes over a temporary that already exists. With a directory descriptor the rename uses only the
// last component, while target_ keeps the full path for messages. placed_ is computed from target_
// and directoryFd_, so the class has to declare both before it.
AtomicFile::AtomicFile(fs::path target, Temporary temporary, Durability durability)
    : target_(std::move(target)),
      temporary_(std::move(temporary.name)),
      directoryFd_(temporary.directoryFd),
      placed_(directoryFd_ == AT_FDCWD ? target_ : target_.filename()),
      durability_(durability),
      fd_(std::move(temporary.fd)) {}

AtomicFile::AtomicFile(fs::path target, Durability durability, FileAccess access,
                       std::optional<std::string> ending)
    : target_(std::move(target)), directoryFd_(AT_FDCWD), placed_(target_), durability_(durability) {
    std::error_code error;
    auto [name, fd] = createTemporary(AT_FDCWD, target_, access, ending, error);
    if (error) throwWriteError(target_, error);
    temporary_ = std::move(name);
    fd_ = std::move(fd);
}

AtomicFile::~AtomicFile() {
    // An empty name means that a failed finish or commit has already removed the temporary.
    if (committed_ || temporary_.empty()) return;
    fd_.close();
    ::unlinkat(directoryFd_, temporary_.c_str(), 0);
}

std::error_code AtomicFile::tryWrite(const void* data, std::size_t size) {
    if (!fd_.valid()) return errorOf(EBADF);
    return writeAll(fd_.get(), data, size) ? std::error_code() : errorOf(errno);
}

void AtomicFile::write(const void* data, std::size_t size) {
    if (std::error_code error = tryWrite(data, size)) fail(error);
}

std::int64_t AtomicFile::seek(std::int64_t offset, int whence) {
    const off_t position = fd_.valid() ? ::lseek(fd_.get(), static_cast<off_t>(offset), whence) : -1;
    if (position < 0) fail(errorOf(fd_.valid() ? errno : EBADF));
    return position;
}

// Flushes and closes but does not rename; a later tryCommit then skips both steps. On failure the
// temporary is removed and its name cleared, so a later commit gets EBADF and the destructor has
// nothing left to do.
void AtomicFile::finishWriting() {
    if (!fd_.valid() || finished_) fail(errorOf(EBADF));
    std::error_code error;
    if (durability_ == Durability::Synced && ::fsync(fd_.get()) != 0) error = errorOf(errno);
    // Closes even after a failed fsync, and the first error is the one reported.
    if (const int closeError = fd_.close(); closeError != 0 && !error) error = errorOf(closeError);
    finished_ = true;
    if (error) {
        ::unlinkat(directoryFd_, temporary_.c_str(), 0);
        temporary_.clear();
        fail(error);
    }
}

std::error_code AtomicFile::tryCommit() {
    // Refuses a second commit, and one after a failure that already removed the temporary.
    if ((!fd_.valid() && !finished_) || committed_ || temporary_.empty()) return errorOf(EBADF);
    std::error_code error;
    if (!finished_) {
        // The data must reach the disk before the rename does; otherwise a crash could leave the
        // target name on incomplete content.
        if (durability_ == Durability::Synced && ::fsync(fd_.get()) != 0) error = errorOf(errno);
        // close() may report a write the kernel deferred (NFS, quotas).
        if (const int closeError = fd_.close(); closeError != 0 && !error) error = errorOf(closeError);
    }
    // Skipped after a failed flush or close, so the target keeps its old content. Both names lie
    // in one directory, which lets the rename replace an existing target in a single step.
    if (!error && ::renameat(directoryFd_, temporary_.c_str(), directoryFd_, placed_.c_str()) != 0)
        error = errorOf(errno);
    if (error) {
        ::unlinkat(directoryFd_, temporary_.c_str(), 0);
        temporary_.clear();
        return error;
    }
    // From here on the temporary's name is gone, and the destructor must not try to remove it.
    committed_ = true;
    if (durability_ == Durability::Synced) {
        // Makes the rename itself durable; a failure loses nothing the data
        // fsync has not secured.
        if (directoryFd_ == AT_FDCWD) {
            syncDirectory(target_);
        } else {
            ::fsync(directoryFd_);
        }
    }
    return {};
}

void AtomicFile::commit() {
    if (std::error_code error = tryCommit()) fail(error);
}

void AtomicFile::fail(std::error_code error) { throwWriteError(target_, error); }

std::error_code tryWriteFileAtomically(const fs::path& target, const void* data, std::size_t size,
                                       Durability durability, FileAccess access) {
    std::error_code error;
    auto [name, fd] = createTemporary(AT_FDCWD, target, access, std::nullopt, error);
    if (error) return error;
    // Owns the temporary from here on: if the write fails, the return below removes it through the
    // destructor.
    AtomicFile file(target, AtomicFile::Temporary{std::move(name), std::move(fd)}, durability);
    if ((error = file.tryWrite(data, size))) return error;
    return file.tryCommit();
}

void writeFileAtomically(const fs::path& target, const void* data, std::size_t size, Durability durability,
                         FileAccess access) {
    if (std::error_code error = tryWriteFileAtomically(target, data, size, durability, access))
        throwWriteError(target, error);
}

void writeFileAtomically(const fs::path& target, const std::string& data, Durability durability,
                         FileAccess access) {
    writeFileAtomically(target, data.data(), data.size(), durability, access);
}

void writeFileAtomicallyAt(int directoryFd, const fs::path& target, const std::string& data,
                           Durability durability) {
    std::error_code error;
    // Only the file name is used within the directory behind directoryFd; the rest of target
    // serves the error message.
    auto [name, fd] =
        createTemporary(directoryFd, target.filename(), FileAccess::Default, std::nullopt, error);
    if (!error) {
        AtomicFile file(target, AtomicFile::Temporary{std::move(name), std::move(fd), directoryFd},
                        durability);
        error = file.tryWrite(data.data(), data.size());
        if (!error) error = file.tryCommit();
    }
    if (error) throwWriteError(target, error);
}

// Flushes whole file systems instead of single files, each device once: three files in two folders
// of one device cost a single syncfs. A folder that cannot be examined or opened is passed over
// without an error.
void syncFileSystemsOf(const std::vector<fs::path>& files) {
    std::set<fs::path> directories;
    for (const fs::path& file : files)
        directories.insert(file.has_parent_path() ? file.parent_path() : fs::path("."));
    std::set<dev_t> devices;
    for (const fs::path& directory : directories) {
        struct stat info;
        if (::stat(directory.c_str(), &info) != 0 || !devices.insert(info.st_dev).second) continue;
        FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid()) ::syncfs(fd.get());
    }
}
