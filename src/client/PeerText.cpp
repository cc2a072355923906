#include "client/PeerText.h"

#include <algorithm>

namespace PeerText {
namespace {

// The length of the well-formed UTF-8 sequence starting at `at`, or 0 when
// the bytes there are none (overlong forms, surrogates and values past
// U+10FFFF included).
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    return length;
}

// C0 and C1 controls (escape sequences among them) and the Unicode line and
// paragraph separators, any of which could break or restyle a line.
bool isControl(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    if (sequence.size() == 1) return byte(0) < 0x20 || byte(0) == 0x7f;
    if (sequence.size() == 2) return byte(0) == 0xc2 && byte(1) <= 0x9f;
    return sequence.size() == 3 && byte(0) == 0xe2 && byte(1) == 0x80 && (byte(2) == 0xa8 || byte(2) == 0xa9);
}

}  // namespace

std::string excerpt(std::string_view text, std::size_t maxBytes) {
    std::string shown;
    shown.reserve(std::min(text.size(), maxBytes));
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = sequenceLength(text, at);
        const std::size_t taken = length == 0 ? 1 : length;
        if (shown.size() + taken > maxBytes) break;
        const std::string_view sequence = text.substr(at, taken);
        if (length == 0)
            shown += '?';
        else if (isControl(sequence))
            shown += ' ';
        else
            shown.append(sequence);
        at += taken;
    }
    if (at < text.size()) shown += " [cut, " + std::to_string(text.size()) + " bytes in all]";
    return shown;
}

}  // namespace PeerText
