/*
 * Turns 0x-prefixed hex text into 64-bit numbers and back, one digit at a time.
 */
#include "sealformat/HexQuantity.h"

#include "core/Util.h"

namespace sealformat {

std::optional<uint64_t> parseHexQuantity(std::string_view text) {
    // Two prefix characters plus 1 to 16 digits; 16 digits fill 64 bits exactly, so the loop
    // cannot overflow.
    if (text.size() < 3 || text.size() > 18 || !text.starts_with("0x")) return std::nullopt;
    uint64_t value = 0;
    for (char c : text.substr(2)) {
        const int digit = Util::hexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

std::string hexQuantity(uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    // Runs once even for 0, giving "0x0"; 31 gives "f", then "1f".
    do {
        digits.insert(digits.begin(), kDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return "0x" + digits;
}

}  // namespace sealformat
