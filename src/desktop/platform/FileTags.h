#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// The tag names of a file, as file managers show them.
class FileTags {
public:
    virtual ~FileTags() = default;
    /// The file's tags in their stored order (empty when it has none), or
    /// nullopt when they cannot be read.
    virtual std::optional<std::vector<std::string>> read(const std::filesystem::path& file) = 0;
    /// Replaces all tags of the file; an empty list removes them. Returns 0,
    /// or the errno value of the failure.
    virtual int write(const std::filesystem::path& file, const std::vector<std::string>& tags) = 0;
};
