#pragma once

#include <filesystem>
#include <string>
#include <string_view>

/// Writes one zip file through an AtomicFile: the archive takes its name only
/// on commit(), replacing an earlier one. Entries are taken from files on
/// disk, deflated at the library's default level, and read by commit().
class ZipWriter {
public:
    /// Creates the temporary for `archive`, named with `temporaryEnding`
    /// (see atomicTemporaryNameFor) so that the caller's file filter skips
    /// it. Throws ProcessingException "Cannot open zip output file.".
    ZipWriter(const std::filesystem::path& archive, std::string_view temporaryEnding);
    /// Without a successful commit() the temporary is removed and an earlier
    /// archive stays as it was.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    /// Adds the contents of `file` under `entryName`; returns 0 or the zip
    /// library's error code. The file is read only by commit().
    int addFile(const std::filesystem::path& file, const std::string& entryName);

    /// Writes the archive (an empty one when nothing was added), syncs it and
    /// puts it in place. A failed write throws the AtomicFile's error, which
    /// names the archive; another failure of the zip library throws
    /// ProcessingException "Cannot close zip output file.".
    void commit();

private:
    struct Impl;
    Impl* impl_;
};
