#pragma once

// Small builders shared by the seal format tests.

#include <string>
#include <vector>

#include "sealformat/Digest.h"
#include "sealformat/Seal.h"

namespace sealtest {

inline sealformat::Digest digestOf(const std::string& text) {
    return sealformat::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline std::vector<sealformat::Digest> leaves(size_t count, const std::string& prefix = "member-") {
    std::vector<sealformat::Digest> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back(digestOf(prefix + std::to_string(i)));
    return out;
}

inline std::string bytesOf(const sealformat::Digest& digest) {
    return std::string(digest.begin(), digest.end());
}

inline sealformat::Anchor bitcoinAnchor() { return {"Bitcoin", "main", "b1c0ffee", 1700000000123ull}; }
inline sealformat::Anchor ethereumAnchor() { return {"Ethereum", "1", "0xfeed", 1700000099000ull}; }

/// A complete individual seal for `root` anchored on Bitcoin and Ethereum.
inline nlohmann::json anchorSealFor(const sealformat::Digest& root) {
    return sealformat::makeIndividualSeal({{root, {}, bitcoinAnchor()}, {root, {}, ethereumAnchor()}});
}

}  // namespace sealtest
