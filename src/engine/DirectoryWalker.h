#pragma once

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/TimeQueries.h"

/// One name of a directory listing. `name` is NUL-terminated.
struct ListedEntry {
    std::string_view name;
    unsigned char type;  // dirent type
};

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
    /// Every name in the same directory, read before the first visit, with
    /// its position in `listing`; sorted by name.
    const std::vector<std::pair<std::string_view, size_t>>& siblings;
    /// The whole listing of the directory and the position of this entry in it.
    const std::vector<ListedEntry>& listing;
    /// Parallel to `listing`: the modification time (links followed) of each
    /// entry the walk was asked to query, before the directory's first visit.
    const std::vector<EntryTime>& times;
    size_t index;

    /// The position of `sibling` in `listing`, or npos.
    size_t siblingIndex(std::string_view sibling) const {
        auto found = std::lower_bound(
            siblings.begin(), siblings.end(), sibling,
            [](const auto& listed, std::string_view wanted) { return listed.first < wanted; });
        return found != siblings.end() && found->first == sibling ? found->second : std::string_view::npos;
    }
    bool hasSibling(std::string_view sibling) const {
        return siblingIndex(sibling) != std::string_view::npos;
    }
};

/// Walks the tree below `root` depth-first, entries of a directory in the
/// order the platform lists them, each subdirectory right after its own
/// entry (the order of recursive_directory_iterator). Symbolic links to
/// directories are not followed. `visit` returns false to end the walk;
/// walkTree then returns false.
///
/// A directory that cannot be opened or read (unreadable, vanished, replaced
/// by a file) raises ProcessingException "Cannot open the directory "<path>":
/// <reason>." (or "Cannot read the directory ..."). With `unreadable` set, a
/// subdirectory's failure is handed to it instead, with that sentence, and the
/// walk goes on with the next entry; the root's failure always raises.
///
/// For files and links whose name passes `timeWanted`, the modification time
/// is queried when the directory has been read, in batches (TimeQueries):
/// status queries are most of a rescan's cost. Subdirectories are opened,
/// read and queried ahead of their turn on threads of their own while the
/// walk visits the entries before them; a subdirectory changed since (its
/// name leading elsewhere, or a name added or removed in it) is read again
/// at its turn.
bool walkTree(
    const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit,
    const std::function<bool(std::string_view name)>& timeWanted = {},
    const std::function<void(const std::string& directory, const std::string& reason)>& unreadable = {});
