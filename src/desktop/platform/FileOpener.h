#pragma once

#include <filesystem>

/// Opens a file with the desktop's handler for its type, as a double click in
/// the file manager would: a Debian package in the software installer.
/// Tests record the calls instead.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    /// Hands `file` (an absolute path) to its handler and returns at once;
    /// false when no handler could be started. Main thread only.
    virtual bool open(const std::filesystem::path& file) = 0;
};
