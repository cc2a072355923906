#pragma once

#include <optional>
#include <string>
#include <vector>

/// The tag names of a file, as file managers show them.
class FileTags {
public:
    /// A file to tag: its path, and, when the caller holds its folder open,
    /// that folder and the file's name in it. A name looked up in an open
    /// folder spares the kernel the walk of the whole path, which is most of
    /// the cost of a tag. C strings, because a scan tags every file and a
    /// std::filesystem::path would be parsed for each.
    struct File {
        File(const char* wholePath) : path(wholePath) {}  // implicit: a path alone names a file
        File(const char* wholePath, int openFolder, const char* nameInFolder)
            : path(wholePath), folder(openFolder), name(nameInFolder) {}
        const char* path;
        int folder = -1;  // an open descriptor of the file's folder, or -1
        const char* name = nullptr;
    };

    virtual ~FileTags() = default;
    /// The file's tags in their stored order (empty when it has none), or
    /// nullopt when they cannot be read.
    virtual std::optional<std::vector<std::string>> read(const File& file) = 0;
    /// Replaces all tags of the file; an empty list removes them. Returns 0,
    /// or the errno value of the failure.
    virtual int write(const File& file, const std::vector<std::string>& tags) = 0;
    /// Gives `tags` (not empty) to a file that has none, in one step: a file
    /// that has some keeps them, and the result is EEXIST. Otherwise as
    /// write().
    virtual int add(const File& file, const std::vector<std::string>& tags) = 0;
};
