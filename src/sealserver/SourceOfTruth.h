#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sealformat/Digest.h"
#include "sealformat/Seal.h"

namespace sealserver {

/// Prefix of every value written to a source of truth: "VS" and version 1.
inline constexpr std::array<uint8_t, 3> kAnchorTag{0x56, 0x53, 0x01};

/// kAnchorTag followed by the 32 bytes of `value`.
inline std::vector<uint8_t> taggedValue(const sealformat::Digest& value) {
    std::vector<uint8_t> bytes(kAnchorTag.begin(), kAnchorTag.end());
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
}

/// An anchoring attempt that failed; the value can be tried again later.
class AnchorError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// A place where anchored values are written for good.
class SourceOfTruth {
public:
    virtual ~SourceOfTruth() = default;
    /// The name accounts use for it in the configuration.
    virtual std::string name() const = 0;
    /// Writes taggedValue(value) and says where and when. Throws AnchorError.
    virtual sealformat::Anchor anchor(const sealformat::Digest& value) = 0;
};

}  // namespace sealserver
