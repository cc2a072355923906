#include "sealformat/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace sealformat {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Digest sha256(const uint8_t* data, size_t size) {
    Digest out{};
    unsigned int outSize = 0;
    // EVP_Digest keeps no state between calls, so this is safe from any thread.
    if (EVP_Digest(data, size, out.data(), &outSize, EVP_sha256(), nullptr) != 1 || outSize != out.size())
        throw std::runtime_error("SHA-256 computation failed.");
    return out;
}

Digest sha256Concat(const Digest& left, const Digest& right) {
    std::array<uint8_t, 64> buffer;
    std::copy(left.begin(), left.end(), buffer.begin());
    std::copy(right.begin(), right.end(), buffer.begin() + 32);
    return sha256(buffer.data(), buffer.size());
}

std::string toHex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    return out;
}

std::optional<Digest> digestFromHex(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    Digest out{};
    for (size_t i = 0; i < out.size(); ++i) {
        int high = hexValue(hex[2 * i]);
        int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return out;
}

}  // namespace sealformat
