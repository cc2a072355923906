#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

/// One entry met by walkTree. Valid only during the visit.
struct WalkEntry {
    /// Full path text: the root as given, "/", the names below it.
    const std::string& path;
    /// The last component; a suffix of `path`, so name.data() is NUL-terminated.
    std::string_view name;
    /// The open directory holding the entry, for *at() queries by name.
    int directoryFd;
    /// A regular file that is not a symbolic link.
    bool regularFile;
    /// Every name in the same directory, read before the first visit.
    const std::unordered_set<std::string_view>& siblings;
    /// The whole listing of the directory (name, dirent type) and the
    /// position of this entry in it.
    const std::vector<std::pair<std::string, unsigned char>>& listing;
    size_t index;

    bool hasSibling(const std::string& sibling) const { return siblings.count(sibling) != 0; }
};

/// Walks the tree below `root` depth-first, entries of a directory in the
/// order the platform lists them, each subdirectory right after its own
/// entry (the order of recursive_directory_iterator). Symbolic links to
/// directories are not followed. `visit` returns false to end the walk;
/// walkTree then returns false. A directory that cannot be opened or read
/// raises std::filesystem::filesystem_error.
bool walkTree(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit);
