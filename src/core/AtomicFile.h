#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/FileDescriptor.h"

/// Whether a replaced file must reach the disk before it takes its name.
enum class Durability {
    /// fsync the data (and the directory) so that a power loss leaves the old
    /// or the new contents, never an empty file. For seals and keys.
    Synced,
    /// Rename only: a crash of the process still leaves old or new contents.
    /// For files that a later run can recreate.
    Unsynced,
};

/// Who may read a file written atomically.
enum class FileAccess {
    Default,    // 0666 less the process's umask
    OwnerOnly,  // 0600 from creation on, never readable by others meanwhile
};

/// The name under which an AtomicFile writes `target` before commit():
/// ".~" + 12 random lower-case hex digits + ".tmp" + `ending`, in target's
/// directory; `ending` defaults to target's extension (left out when longer
/// than 16 bytes). Of fixed length whatever the target's name, so that it
/// fits wherever the target fits; hidden, and ending like the target (or as
/// the caller chooses), so that a walk filtering on the suffix skips it as it
/// would skip the target.
std::filesystem::path atomicTemporaryNameFor(const std::filesystem::path& target);
std::filesystem::path atomicTemporaryNameFor(const std::filesystem::path& target, std::string_view ending);

/// The parts of a file name made by atomicTemporaryNameFor.
struct AtomicTemporaryName {
    /// Empty for today's names; the target's file name in the longer names
    /// of earlier versions ("." + target + ".~<digits>.tmp" + ending), which
    /// crashed writers may have left behind.
    std::string target;
    std::string ending;  // what follows ".tmp", possibly empty
};

/// Recognises the names atomicTemporaryNameFor makes, and those of earlier
/// versions: the parts of `fileName` (a name without directory), or nullopt
/// for any other name. Whether such a file is a crashed writer's leftover is
/// the caller's call: a user may own a file of that name.
std::optional<AtomicTemporaryName> parseAtomicTemporaryName(std::string_view fileName);

/// Writes a file under a temporary name beside its target and puts it in
/// place with commit(), so that readers see the old contents or the whole
/// new file, never a part. Without a successful commit() the destructor
/// removes the temporary and leaves the target as it was: an error or an
/// early return in the writer's code loses nothing.
///
/// Every failure throws ProcessingException
/// "Write error '<reason>' while writing <absolute target> ." and, from
/// commit() on, has removed the temporary already. Not thread-safe: one
/// thread at a time (a background writer hands the object over).
class AtomicFile {
public:
    /// Creates the temporary exclusively, with `access`, under
    /// atomicTemporaryNameFor(target, *ending), or atomicTemporaryNameFor(target)
    /// when no ending is given.
    AtomicFile(std::filesystem::path target, Durability durability, FileAccess access = FileAccess::Default,
               std::optional<std::string> ending = std::nullopt);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Appends at the write position.
    void write(const void* data, std::size_t size);
    void write(std::string_view data) { write(data.data(), data.size()); }

    /// Moves the write position (lseek's `whence`), for formats that patch
    /// bytes written earlier, and reports the new one.
    std::int64_t seek(std::int64_t offset, int whence);

    /// Ends the writing without placing the file: closes the temporary (reporting a write the kernel
    /// deferred). Many Unsynced files can then wait for one flush of their
    /// file system (syncFileSystemsOf) before each commit(), so that each
    /// takes its name only with its data on disk, without holding a
    /// descriptor each. No write() after it.
    void finishWriting();

    /// Syncs the data when Synced, closes the file (unless finishWriting()
    /// did) and renames it over the target, then syncs the directory when
    /// Synced. Call once.
    void commit();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temporary_; }

private:
    friend std::error_code tryWriteFileAtomically(const std::filesystem::path&, const void*, std::size_t,
                                                  Durability, FileAccess);
    friend void writeFileAtomicallyAt(int, const std::filesystem::path&, const std::string&, Durability);
    struct Temporary {
        std::filesystem::path name;  // relative to directoryFd
        FileDescriptor fd;
        /// AT_FDCWD, or an open directory holding the temporary and the
        /// target, which is then placed by its file name alone.
        int directoryFd = AT_FDCWD;
    };
    AtomicFile(std::filesystem::path target, Temporary temporary, Durability durability);

    std::error_code tryWrite(const void* data, std::size_t size);
    std::error_code tryCommit();
    [[noreturn]] void fail(std::error_code error);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int directoryFd_;
    std::filesystem::path placed_;  // the target as seen from directoryFd_
    Durability durability_;
    FileDescriptor fd_;
    bool finished_ = false;  // finishWriting() closed fd_
    bool committed_ = false;
};

/// Replaces `target` with `data` through an AtomicFile. Throws its
/// ProcessingException on failure.
void writeFileAtomically(const std::filesystem::path& target, const void* data, std::size_t size,
                         Durability durability, FileAccess access = FileAccess::Default);
void writeFileAtomically(const std::filesystem::path& target, const std::string& data, Durability durability,
                         FileAccess access = FileAccess::Default);

/// writeFileAtomically for callers with their own error message: returns the
/// failure's error code instead of throwing (empty on success).
std::error_code tryWriteFileAtomically(const std::filesystem::path& target, const void* data,
                                       std::size_t size, Durability durability,
                                       FileAccess access = FileAccess::Default);

/// writeFileAtomically for `target` in the open directory `directoryFd`:
/// the temporary is created and renamed relative to that descriptor, which
/// spares resolving a long path twice per file when many files of one
/// directory are written. `target` names the file in errors; its file name
/// is the one written. The same crash safety and the same errors as
/// writeFileAtomically.
void writeFileAtomicallyAt(int directoryFd, const std::filesystem::path& target, const std::string& data,
                           Durability durability);

/// Flushes the file systems holding `files` to disk, once per file system:
/// makes many Unsynced writes durable at the cost of one flush.
void syncFileSystemsOf(const std::vector<std::filesystem::path>& files);
