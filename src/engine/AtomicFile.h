#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

/// Whether a replaced file must reach the disk before it takes its name.
enum class Durability {
    /// fsync the data (and the directory) so that a power loss leaves the old
    /// or the new contents, never an empty file. For seals.
    Synced,
    /// Rename only: a crash of the process still leaves old or new contents.
    /// For files that a later scan can recreate.
    Unsynced,
};

/// Replaces `target` with `data` through a temporary file in the same
/// directory (CompanionFiles::temporaryNameFor), so that readers never see
/// a half-written file. Throws ProcessingException "Write error '<reason>'
/// while writing <absolute target> ." and removes the temporary on failure.
void writeFileAtomically(const std::filesystem::path& target, const void* data, std::size_t size,
                         Durability durability);
void writeFileAtomically(const std::filesystem::path& target, const std::string& data, Durability durability);

/// Flushes the file systems holding `files` to disk, once per file system:
/// makes many Unsynced writes durable at the cost of one flush.
void syncFileSystemsOf(const std::vector<std::filesystem::path>& files);
