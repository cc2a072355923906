#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

/// The name of a temporary file that writeFileAtomically uses for `target`:
/// "." + target's name + ".~" + 12 random lower-case hex digits + ".tmp" +
/// target's extension, in target's directory. Hidden, and ending like the
/// target, so that a walk filtering on the suffix skips it as it would skip
/// the target. The engine finds leftovers of crashed writers by this pattern.
std::filesystem::path atomicTemporaryNameFor(const std::filesystem::path& target);

/// Replaces `target` with `data` through a temporary file in the same
/// directory (atomicTemporaryNameFor), created exclusively with `access`, so
/// that readers never see a half-written file. Throws ProcessingException
/// "Write error '<reason>' while writing <absolute target> ." and removes
/// the temporary on failure.
void writeFileAtomically(const std::filesystem::path& target, const void* data, std::size_t size,
                         Durability durability, FileAccess access = FileAccess::Default);
void writeFileAtomically(const std::filesystem::path& target, const std::string& data, Durability durability,
                         FileAccess access = FileAccess::Default);

/// writeFileAtomically for callers with their own error message: returns the
/// failure's error code instead of throwing (empty on success).
std::error_code tryWriteFileAtomically(const std::filesystem::path& target, const void* data, std::size_t size,
                                       Durability durability, FileAccess access = FileAccess::Default);

/// Flushes the file systems holding `files` to disk, once per file system:
/// makes many Unsynced writes durable at the cost of one flush.
void syncFileSystemsOf(const std::vector<std::filesystem::path>& files);
