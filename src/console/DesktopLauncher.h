#pragma once

#include <filesystem>
#include <optional>
#include <string>

/// The desktop front end is a program of its own, sigilvault, beside the
/// console tool, so that the console needs no display and no GUI library.
/// A console command line that decides nothing starts it instead of printing
/// the usage text, when there is a display to show it on.
namespace DesktopLauncher {

/// `programDirectory`/sigilvault when `displayAvailable` and that file is
/// an executable regular file; nullopt otherwise.
std::optional<std::filesystem::path> programToStart(const std::filesystem::path& programDirectory,
                                                    bool displayAvailable);
/// Whether a display is there to show a window on: the Wayland compositor
/// named by `waylandDisplay` (a socket name in `runtimeDirectory`, or an
/// absolute path) or the X server named by `x11Display` ("[host]:N[.S]")
/// accepts a connection. A variable left set after its display went away
/// (a closed session, an ended ssh forwarding) does not count. Empty
/// strings stand for unset variables.
bool displayAnswers(const std::string& x11Display, const std::string& waylandDisplay,
                    const std::string& runtimeDirectory);
/// displayAnswers for DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
bool displayAvailable();
/// The folder of the running executable; nullopt when the system does not say.
std::optional<std::filesystem::path> ownDirectory();
/// Replaces this process with `program`, given no arguments. Returns only
/// when that fails.
void replaceProcessWith(const std::filesystem::path& program);

}  // namespace DesktopLauncher
