/*
 * Formats byte counts and rates as short text, trying the largest unit first.
 */
#include "desktop/ByteFormat.h"

#include <charconv>

namespace {

std::string oneDecimal(double value, const char* unit) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    if (error != std::errc()) return unit;
    return std::string(text, end) + unit;
}

}  // namespace

std::string formatByteAmount(uint64_t bytes) {
    // Whole KiB first, as the amounts have always been shown.
    double kb = static_cast<double>(bytes >> 10);
    // The factor is exactly 1/1024, a power of two, so scaling adds no rounding error: 1536 KiB
    // gives 1.5.
    double mb = kb * 0.0009765625;
    double gb = mb * 0.0009765625;
    if (gb > 1.0) return oneDecimal(gb, " GB");
    if (mb > 1.0) return oneDecimal(mb, " MB");
    // The shift has dropped the remainder, so 3071 bytes read "2.0 KB".
    if (bytes >= 2048) return oneDecimal(kb, " KB");
    return std::to_string(bytes) + " B";
}

std::string formatAmountAndGradient(uint64_t amount, uint64_t perSecond) {
    return formatByteAmount(amount) + ", " + formatByteAmount(perSecond) + "/s";
}
