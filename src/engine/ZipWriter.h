#pragma once

#include <filesystem>
#include <string>

/// Writes one new zip file. Entries are taken from files on disk, deflated at
/// the library's default level, and read when the archive is closed. The zip
/// file is written under exactly the name given (no temporary of its own), so
/// the caller decides where a half-written archive can lie.
class ZipWriter {
public:
    /// Creates `archive`, which must not exist yet. Throws ProcessingException
    /// "Cannot open zip output file." on failure.
    explicit ZipWriter(const std::filesystem::path& archive);
    /// Without a successful close() the file is removed again.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    /// Adds the contents of `file` under `entryName`; returns 0 or the zip
    /// library's error code. The file is read only by close().
    int addFile(const std::filesystem::path& file, const std::string& entryName);

    /// Writes the archive (an empty one when nothing was added) and closes
    /// it. Throws ProcessingException "Cannot close zip output file.".
    void close();

private:
    struct Impl;
    Impl* impl_;
};
