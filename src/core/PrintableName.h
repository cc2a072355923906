#pragma once

#include <filesystem>
#include <string>
#include <string_view>

/// A file name (or path) as human output shows it: one line that cannot be
/// taken for another. Printable UTF-8 is kept as it is; everything a terminal
/// or a reader could be fooled by is written as a visible escape:
///   "\\"             a backslash itself, so that no escape can be forged
///   "\n" "\r" "\t"   line feed, carriage return, tab
///   "\xHH"           any other C0 control, DEL, and each byte that is not
///                    part of valid UTF-8 (HH lower-case hex)
///   "\uHHHH"         C1 controls (U+0080-U+009F), the bidirectional marks,
///                    embeddings, overrides and isolates (U+061C, U+200E,
///                    U+200F, U+202A-U+202E, U+2066-U+2069) and the line and
///                    paragraph separators (U+2028, U+2029)
/// An ordinary name comes back unchanged. Different names never give the
/// same text. JSON output does not use this: its library escapes names itself.
std::string printableName(std::string_view name);

/// printableName in double quotes, with a double quote inside written "\"":
/// the quoted form of error messages.
std::string quotedName(std::string_view name);

/// quotedName of the path's text.
inline std::string quotedPath(const std::filesystem::path& path) { return quotedName(path.native()); }
