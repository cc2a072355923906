#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

/// The signature file beside a signed file: F + ".ssig", holding the DER
/// signature bytes and nothing else.
namespace SignatureFile {

inline constexpr const char* kSuffix = ".ssig";

/// The signature file of `file`: its full name with ".ssig" appended.
std::filesystem::path pathFor(const std::filesystem::path& file);

/// Replaces `signatureFile` with `signature` atomically. Throws
/// ProcessingException "Cannot write signature file <path> ." on failure.
void write(const std::filesystem::path& signatureFile, const std::vector<uint8_t>& signature);

}  // namespace SignatureFile
