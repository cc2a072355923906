/*
 * Finds the desktop program beside the running executable and swaps this process for it; each step
 * reports failure by returning, so that the caller can carry on as the console.
 */
#include "console/DesktopLauncher.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace DesktopLauncher {

std::optional<std::filesystem::path> programToStart(const std::filesystem::path& programDirectory,
                                                    bool displayAvailable) {
    if (!displayAvailable) return std::nullopt;
    const std::filesystem::path program = programDirectory / "sigilvault";
    std::error_code error;
    // The error_code overload turns a missing or unreachable file into a plain false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(program, error) || ::access(program.c_str(), X_OK) != 0)
        return std::nullopt;
    return program;
}

std::optional<std::filesystem::path> ownDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.parent_path();
}

void replaceProcessWith(const std::filesystem::path& program) {
    const std::string path = program.string();
    // Holds only the program's own path, then the null pointer that execv needs as the end of the
    // list.
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
}

}  // namespace DesktopLauncher
