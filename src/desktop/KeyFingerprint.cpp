/*
 * Formats the hash of a public key for comparison by eye.
 */
#include "desktop/KeyFingerprint.h"

#include <cctype>

#include "core/CryptUtil.h"
#include "core/Util.h"

std::string keyFingerprint(const std::vector<uint8_t>& publicKeyDer) {
    const std::string hex = Util::toHex(CryptUtil::hashData(publicKeyDer));
    std::string grouped;
    for (size_t i = 0; i < hex.size(); ++i) {
        // Skipping index 0 avoids a leading space: "3f2a9c1b" becomes "3F2A 9C1B".
        if (i > 0 && i % 4 == 0) grouped += ' ';
        grouped += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return grouped;
}
