#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

/// Writing exported keys to files.
namespace KeyFile {

/// Who may read a key file.
enum class Secrecy {
    Public,   // public keys: ordinary file permissions
    Private,  // private keys: readable and writable by the owner only (0600)
};

/// Replaces `file` with `keyBytes` atomically; a private key file is created
/// with mode 0600 and never exists with wider permissions, even when it
/// replaces an older, more open file. Throws ProcessingException
/// "Cannot write key file <path> ." on failure.
void write(const std::filesystem::path& file, const std::vector<uint8_t>& keyBytes, Secrecy secrecy);

}  // namespace KeyFile
