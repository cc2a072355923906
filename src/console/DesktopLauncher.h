#pragma once

#include <filesystem>
#include <optional>

/// The desktop front end is a program of its own, sigilvault, beside the
/// console tool, so that the console needs no display and no GUI library.
/// A console command line that decides nothing starts it instead of printing
/// the usage text, when there is a display to show it on.
namespace DesktopLauncher {

/// `programDirectory`/sigilvault when `displayAvailable` and that file is
/// an executable regular file; nullopt otherwise.
std::optional<std::filesystem::path> programToStart(const std::filesystem::path& programDirectory,
                                                    bool displayAvailable);
/// Whether DISPLAY or WAYLAND_DISPLAY holds a non-empty value.
bool displayAvailable();
/// The folder of the running executable; nullopt when the system does not say.
std::optional<std::filesystem::path> ownDirectory();
/// Replaces this process with `program`, given no arguments. Returns only
/// when that fails.
void replaceProcessWith(const std::filesystem::path& program);

}  // namespace DesktopLauncher
