#include "sealcheck/HexDigits.h"

#include <array>
#include <bit>
#include <cstring>

namespace sealcheck {

namespace {

constexpr std::array<int8_t, 256> kDigitValues = [] {
    std::array<int8_t, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[static_cast<size_t>(c)] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                    : -1);
    return values;
}();

constexpr uint64_t kEach = 0x0101010101010101;  // one in every byte
constexpr uint64_t kHigh = 0x8080808080808080;  // every byte's top bit

// Per byte of `word` (all below 0x80): the top bit set when lowest <= byte <= highest.
uint64_t inRange(uint64_t word, uint8_t lowest, uint8_t highest) {
    const uint64_t atLeast = word + kEach * (0x80 - lowest);
    const uint64_t above = word + kEach * (0x7f - highest);
    return atLeast & ~above & kHigh;
}

// Eight digits (the first in the lowest byte) into four bytes; false when one is no hex digit.
bool decodeWord(uint64_t word, uint8_t* out) {
    if (word & kHigh) return false;
    const uint64_t digit = inRange(word, '0', '9');
    const uint64_t letter = inRange(word | kEach * 0x20, 'a', 'f');  // either case
    if ((digit | letter) != kHigh) return false;
    // '0'..'9' and 'a'..'f' / 'A'..'F' keep their value, less 9 for letters, in the low nibble.
    uint64_t values = (word & kEach * 0x0f) + (letter >> 7) * 9;
    // Pairs of digits into bytes, then the four bytes next to each other.
    values = ((values & 0x00ff00ff00ff00ff) << 4 | (values >> 8)) & 0x00ff00ff00ff00ff;
    values = (values | values >> 8) & 0x0000ffff0000ffff;
    values = (values | values >> 16) & 0x00000000ffffffff;
    const uint32_t bytes = static_cast<uint32_t>(values);
    std::memcpy(out, &bytes, 4);
    return true;
}

}  // namespace

bool decodeHexDigits(std::string_view digits, uint8_t* out) {
    if (digits.size() % 2 != 0) return false;
    size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; at + 8 <= digits.size(); at += 8, out += 4) {
            uint64_t word = 0;
            std::memcpy(&word, digits.data() + at, 8);
            if (!decodeWord(word, out)) return false;
        }
    }
    int invalid = 0;  // negative once a digit was not hex
    for (; at < digits.size(); at += 2, ++out) {
        const int high = kDigitValues[static_cast<uint8_t>(digits[at])];
        const int low = kDigitValues[static_cast<uint8_t>(digits[at + 1])];
        invalid |= high | low;
        *out = static_cast<uint8_t>(high << 4 | low);
    }
    return invalid >= 0;
}

}  // namespace sealcheck
