#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace AtomicFile {

/// Who may read the written file.
enum class Access {
    Default,    // 0666 less the process's umask
    OwnerOnly,  // 0600 from creation on
};

/// Whether the data reaches the disk before the file takes its name.
enum class Durability {
    Normal,  // for files that are made again when lost
    Synced,  // fsync before the rename
};

/// Replaces `target` with `bytes` atomically: a new hidden file in the same
/// directory, created exclusively with the requested access, then renamed over
/// the target. Readers see either the old or the new content, never a part.
/// Returns false (leaving no temporary file behind) when anything fails.
bool write(const std::filesystem::path& target, const std::vector<uint8_t>& bytes, Access access,
           Durability durability);

}  // namespace AtomicFile
