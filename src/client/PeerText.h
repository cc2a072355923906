#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Text that a server sent, made fit to quote in a one-line message or log
/// line: a hostile or broken server must neither flood the log nor break
/// its lines.
namespace PeerText {

/// Enough for a node's error message or the start of an error page.
constexpr std::size_t kExcerptBytes = 300;

/// `text` on one line and in valid UTF-8: control characters (C0, C1, and
/// the Unicode line and paragraph separators) become spaces, and bytes that are no valid UTF-8 become '?'.
/// Past `maxBytes` bytes it is cut at a character boundary and " [cut, <n> bytes in all]" is appended, <n>
/// being the length of `text`.
std::string excerpt(std::string_view text, std::size_t maxBytes = kExcerptBytes);

}  // namespace PeerText
