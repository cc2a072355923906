#include "sealformat/Digest.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "core/Util.h"

namespace sealformat {

Digest sha256(const uint8_t* data, size_t size) {
    // Trees hash hundreds of thousands of 64-byte inputs: fetch the algorithm
    // once and keep one context per thread instead of setting up each time.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                 &EVP_MD_CTX_free);
    Digest out{};
    unsigned int outSize = 0;
    if (algorithm == nullptr || context == nullptr ||
        EVP_DigestInit_ex2(context.get(), algorithm, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data, size) != 1 ||
        EVP_DigestFinal_ex(context.get(), out.data(), &outSize) != 1 || outSize != out.size())
        throw std::runtime_error("SHA-256 computation failed.");
    return out;
}

Digest sha256Concat(const Digest& left, const Digest& right) {
    std::array<uint8_t, 64> buffer;
    std::copy(left.begin(), left.end(), buffer.begin());
    std::copy(right.begin(), right.end(), buffer.begin() + 32);
    return sha256(buffer.data(), buffer.size());
}

std::string toHex(const Digest& digest) { return Util::toHex(digest.data(), digest.size()); }

std::optional<Digest> digestFromHex(std::string_view hex) {
    // Seal checking decodes dozens of digests per seal: a table lookup per
    // digit instead of a call.
    static const std::array<int8_t, 256> kValues = [] {
        std::array<int8_t, 256> values{};
        for (int c = 0; c < 256; ++c)
            values[static_cast<size_t>(c)] = static_cast<int8_t>(Util::hexDigitValue(static_cast<char>(c)));
        return values;
    }();
    if (hex.size() != 64) return std::nullopt;
    Digest out{};
    int invalid = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = kValues[static_cast<uint8_t>(hex[2 * i])];
        const int low = kValues[static_cast<uint8_t>(hex[2 * i + 1])];
        invalid |= high | low;  // negative when any digit was not hex
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (invalid < 0) return std::nullopt;
    return out;
}

}  // namespace sealformat
