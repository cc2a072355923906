#pragma once

#include <dirent.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/DirectoryWalker.h"

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
/// An open directory stream; closing it closes its descriptor.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

/// One name of a directory listing. `name` is NUL-terminated.
struct ListedEntry {
    std::string_view name;
    unsigned char type;  // dirent type, DT_UNKNOWN resolved where the file system left it open
};

/// A directory's names, read in one go before any is visited, with the
/// statuses the walk asked for. Kept in place (the views point into
/// `names`), so it is handed around by pointer. The walker's own: callers
/// see it through WalkEntry.
struct DirectoryListing {
    std::string names;  // NUL-separated
    std::vector<ListedEntry> entries;
    /// Every name with its position in `entries`, sorted by name.
    std::vector<std::pair<std::string_view, std::size_t>> sorted;
    /// Parallel to `entries`: the statuses the walk queried.
    struct Queried {
        bool queried = false;
        EntryStatus status;
    };
    std::vector<Queried> statuses;

    /// The position of `name` in `entries`, or npos.
    std::size_t find(std::string_view name) const;
};

/// Reads the whole listing of `dir`: 0, or the errno of a read that failed
/// half-way (the listing is then to be dropped whole).
int readListing(DIR* dir, DirectoryListing& listing);

/// Queries the status (links followed) of the files and links of `listing`
/// whose names pass `timeWanted`, relative to `directoryFd`: on the calling
/// thread, and for a large directory on the parallel loop's helpers too.
void queryStatuses(int directoryFd, DirectoryListing& listing,
                   const std::function<bool(std::string_view)>& timeWanted);
