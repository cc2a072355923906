/*
 * Turns the bytes of a name into one line of text in which control characters and malformed UTF-8
 * appear as escapes. Both public functions go through escaped(), which walks the bytes once. ASCII
 * is settled by its byte value, while a byte from 0x80 up goes to decodeMultiByte(), whose answer
 * decides between copying the sequence, escaping its code point and escaping a single byte.
 */
#include "core/PrintableName.h"

#include <cstdint>
#include <optional>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xf];
}

// Writes exactly four digits, so the code point must fit in 16 bits. isInvisibleControl() accepts
// nothing above 0x2069, which keeps that true for its one caller.
void appendCodePointEscape(std::string& out, char32_t codePoint) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(codePoint >> shift) & 0xf];
}

// Code points that are valid but steer or break the display of a line.
bool isInvisibleControl(char32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9f) || codePoint == 0x061c || codePoint == 0x200e ||
           codePoint == 0x200f || (codePoint >= 0x2028 && codePoint <= 0x202e) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// The length of the valid UTF-8 sequence of two to four bytes at the start of
// `text` and its code point; nullopt for anything else (a stray continuation
// byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
std::optional<std::pair<size_t, char32_t>> decodeMultiByte(std::string_view text) {
    // `text` must not be empty; escaped() calls this only while i is below the name's size.
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    // 0xc0 and 0xc1 could only begin overlong forms of ASCII, and a lead above 0xf4 would go
    // beyond U+10FFFF, so neither range is listed.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, codePoint = lead & 0x1f, smallest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, codePoint = lead & 0x0f, smallest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) return std::nullopt;
        codePoint = (codePoint << 6) | (next & 0x3f);
    }
    // The lead byte alone does not rule out longer overlong forms: e0 80 80 decodes to 0, which is
    // below the smallest three-byte value 0x800.
    if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return std::nullopt;
    return std::pair{length, codePoint};
}

std::string escaped(std::string_view name, bool quoteToo) {
    std::string out;
    out.reserve(name.size() + 2);
    size_t i = 0;
    while (i < name.size()) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            // Doubling the backslash keeps names apart: a backslash followed by n becomes \\n,
            // while a line feed becomes \n.
            if (byte == '\\' || (quoteToo && byte == '"')) {
                out += '\\';
                out += static_cast<char>(byte);
            } else if (byte == '\n') {
                out += "\\n";
            } else if (byte == '\r') {
                out += "\\r";
            } else if (byte == '\t') {
                out += "\\t";
            } else if (byte < 0x20 || byte == 0x7f) {
                appendByteEscape(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const auto sequence = decodeMultiByte(name.substr(i));
        if (!sequence) {
            // Only the one byte is consumed, so a valid character after it survives: e2 41 gives
            // \xe2 and then A.
            appendByteEscape(out, byte);
            ++i;
        } else if (isInvisibleControl(sequence->second)) {
            appendCodePointEscape(out, sequence->second);
            i += sequence->first;
        } else {
            out.append(name.substr(i, sequence->first));
            i += sequence->first;
        }
    }
    return out;
}

}  // namespace

std::string printableName(std::string_view name) { return escaped(name, false); }

std::string quotedName(std::string_view name) { return "\"" + escaped(name, true) + "\""; }
