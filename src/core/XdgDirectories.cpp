/*
 * Derives the user's base directories from the environment, read anew on each call; the two public
 * functions differ only in the variable and fallback they pass to baseDirectory().
 */
#include "core/XdgDirectories.h"

#include <cstdlib>

namespace XdgDirectories {
namespace {

std::optional<std::filesystem::path> baseDirectory(const char* variable, const char* belowHome) {
    const char* value = std::getenv(variable);
    // An empty value fails this test too, since its first character is the terminating zero.
    if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::nullopt;
    return std::filesystem::path(home) / belowHome;
}

}  // namespace

std::optional<std::filesystem::path> configHome() { return baseDirectory("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> dataHome() { return baseDirectory("XDG_DATA_HOME", ".local/share"); }

}  // namespace XdgDirectories
