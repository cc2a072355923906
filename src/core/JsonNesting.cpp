/*
 * Measures how deeply JSON text nests in one pass over its characters, without recursion, so that
 * callers can refuse it before parsing: require() throws once depthOf() exceeds kMaxDepth.
 */
#include "core/JsonNesting.h"

#include "core/ProcessingException.h"

namespace JsonNesting {

std::size_t depthOf(std::string_view text, std::size_t stopAbove) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    // With the default limit the scan ends at 513, so the result is then only a
                    // lower bound.
                    if (deepest > stopAbove) return deepest;
                }
                break;
            case ']':
            case '}':
                // A stray closer at depth 0 is ignored, since the unsigned count would wrap to a
                // huge depth.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

void require(std::string_view text, const std::string& what) {
    if (depthOf(text) > kMaxDepth) {
        throw ProcessingException(what + " is nested more than " + std::to_string(kMaxDepth) +
                                  " levels deep.");
    }
}

}  // namespace JsonNesting
