#pragma once

#include <filesystem>
#include <string>

/// The path in double quotes, with double quotes and backslashes inside it
/// escaped by a backslash, as messages show file names.
inline std::string quotedPath(const std::filesystem::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}
