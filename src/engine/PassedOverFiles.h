#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/FileScanInfo.h"
#include "core/ProcessingException.h"

class UIInterface;

/// The files and directories one scan passes over because of a problem of
/// their own. Each is reported to the UI when it is met; the scan carries on
/// and ends with a FilesPassedOverError naming all of them.
class PassedOverFiles {
public:
    explicit PassedOverFiles(UIInterface& ui) : ui_(ui) {}

    /// Records `entry` and reports it with `reason` (a full sentence). Called
    /// on the scanning thread, like every UI call of the engine.
    void add(const std::filesystem::path& entry, const std::string& reason);
    /// The same with the reason an exception gives: a ProcessingException's
    /// message, or for other errors (the file system's) a sentence naming
    /// `entry` and the error.
    void add(const std::filesystem::path& entry, const std::exception& error);

    bool empty() const { return entries_.empty(); }
    const std::vector<std::filesystem::path>& entries() const { return entries_; }

private:
    UIInterface& ui_;
    std::vector<std::filesystem::path> entries_;
};

/// A scan that ran to its end but passed over some files: everything else
/// was registered and retrieved, the named entries were not. The message
/// names every entry, e.g. 'The scan passed over 2 files it could not handle:
/// "/v/a.txt", "/v/sub".'
class FilesPassedOverError : public ProcessingException {
public:
    FilesPassedOverError(std::vector<std::filesystem::path> entries, const FileScanInfo& info);

    const std::vector<std::filesystem::path>& entries() const { return entries_; }
    /// The counters of the scan, as scan() would have returned them.
    const FileScanInfo& info() const { return info_; }

private:
    std::vector<std::filesystem::path> entries_;
    FileScanInfo info_;
};
