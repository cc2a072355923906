#pragma once

#include <filesystem>
#include <optional>

/// The user's Downloads directory as the desktop names it (XDG_DOWNLOAD_DIR
/// of user-dirs.dirs, else ~/Downloads), whether it exists yet or not; none
/// when there is no home to put it in.
std::optional<std::filesystem::path> userDownloadsDirectory();
