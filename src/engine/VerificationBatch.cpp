/*
 * Keeps a running count of the form body's size. A caller measures a seal with encodedSize, asks
 * wouldOverflow, clears a full batch, then passes the same size to add, which checks no limit
 * itself.
 */
#include "engine/VerificationBatch.h"

namespace {

// Per hash: 64 hex digits and an encoded comma.
constexpr std::size_t kHashBytes = 64 + 3;

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::size_t VerificationBatch::encodedSize(const nlohmann::json& seal) {
    std::size_t size = 3;  // the comma between seals
    // Counted per byte: {"a":1} has five reserved characters and two unreserved, 5 * 3 + 2 = 17,
    // and returns 3 + 17 + 67 = 87.
    for (const unsigned char c : seal.dump()) size += unreserved(c) ? 1 : 3;
    return size + kHashBytes;
}

bool VerificationBatch::wouldOverflow(std::size_t encodedBytes) const {
    if (empty()) return false;
    return hashes_.size() >= kMaxSeals || bytes_ + encodedBytes > kMaxBytes;
}

void VerificationBatch::add(std::vector<uint8_t> hash, nlohmann::json seal, std::size_t encodedBytes) {
    hashes_.push_back(std::move(hash));
    seals_.push_back(std::move(seal));
    bytes_ += encodedBytes;
}

void VerificationBatch::clear() {
    hashes_.clear();
    seals_.clear();
    bytes_ = 0;
}
