#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sealformat/Digest.h"

/// The OpenTimestamps proof format (a detached timestamp file): its magic
/// header, major version 1, the file hash operation sha256, the file's
/// SHA-256, then the tree of operations ending in attestations.
namespace sealcheck::ots {

/// Operation tags as OpenTimestamps defines them.
inline constexpr uint8_t kSha256 = 0x08;
inline constexpr uint8_t kKeccak256 = 0x67;
inline constexpr uint8_t kAppend = 0xf0;
inline constexpr uint8_t kPrepend = 0xf1;
inline constexpr uint8_t kHexlify = 0xf3;

/// OpenTimestamps' bound on an operation's argument and result.
inline constexpr size_t kMaxMessageBytes = 4096;

struct Op {
    uint8_t tag = kSha256;
    std::vector<uint8_t> argument;  // append and prepend only
    bool operator==(const Op&) const = default;
};

struct Attestation {
    std::array<uint8_t, 8> tag{};
    std::vector<uint8_t> payload;
};

/// One way from the file's hash to an attestation: `ops` in order, and
/// attestations of the message after the first `at` operations.
struct Path {
    std::vector<Op> ops;
    std::vector<std::pair<size_t, Attestation>> attestations;
};

/// Appends OpenTimestamps' variable-length unsigned integer (7 bits a byte,
/// lowest first) and a byte string preceded by its length.
void appendVaruint(std::vector<uint8_t>& out, uint64_t value);
void appendVarbytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes);

/// The message after applying `op` (what an OpenTimestamps verifier computes).
std::vector<uint8_t> applyOp(const Op& op, const std::vector<uint8_t>& message);

/// The whole file for `fileHash`, the paths merged into one tree where they
/// share their first operations. Throws std::invalid_argument when a path
/// does not end in an attestation, or an argument or a result is longer than
/// kMaxMessageBytes.
std::vector<uint8_t> serialize(const sealformat::Digest& fileHash, const std::vector<Path>& paths);

}  // namespace sealcheck::ots
