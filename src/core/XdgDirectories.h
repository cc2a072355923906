#pragma once

#include <filesystem>
#include <optional>

/// The user's base directories after the XDG convention. A variable that is
/// unset, empty or relative is ignored, as the convention asks.
namespace XdgDirectories {

/// $XDG_CONFIG_HOME, else $HOME/.config; nullopt when HOME is unset too.
std::optional<std::filesystem::path> configHome();

/// $XDG_DATA_HOME, else $HOME/.local/share; nullopt when HOME is unset too.
std::optional<std::filesystem::path> dataHome();

}  // namespace XdgDirectories
