#pragma once

#include <optional>
#include <string>
#include <vector>

/// The tag names of a file, as file managers show them. Files are named by
/// C strings: a scan tags every file, and a std::filesystem::path would be
/// parsed for each.
class FileTags {
public:
    virtual ~FileTags() = default;
    /// The file's tags in their stored order (empty when it has none), or
    /// nullopt when they cannot be read.
    virtual std::optional<std::vector<std::string>> read(const char* path) = 0;
    /// Replaces all tags of the file; an empty list removes them. Returns 0,
    /// or the errno value of the failure.
    virtual int write(const char* path, const std::vector<std::string>& tags) = 0;
    /// Gives `tags` (not empty) to a file that has none, in one step: a file
    /// that has some keeps them, and the result is EEXIST. Otherwise as
    /// write().
    virtual int add(const char* path, const std::vector<std::string>& tags) = 0;
};
