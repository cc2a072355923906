#pragma once

#include <dirent.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/DirectoryWalker.h"
#include "engine/TimeQueries.h"

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
/// An open directory stream; closing it closes its descriptor.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

/// A directory's names, read in one go before any is visited, with the
/// modification times the walk asked for. Kept in place (the views point
/// into `names`), so it is handed around by pointer.
struct DirectoryListing {
    std::string names;  // NUL-separated
    std::vector<ListedEntry> entries;
    /// Every name with its position in `entries`, sorted by name.
    std::vector<std::pair<std::string_view, size_t>> siblings;
    /// Parallel to `entries`.
    std::vector<EntryTime> times;
};

/// Reads the whole listing of `dir`: 0, or the errno of a read that failed
/// half-way (the listing is then to be dropped whole).
int readListing(DIR* dir, DirectoryListing& listing);

/// Queries the modification times (links followed) of the files and links
/// of a listing whose names pass `timeWanted`, through the calling thread's
/// own queries and, with `split`, a second thread for large directories.
class ListingTimes {
public:
    explicit ListingTimes(bool split);
    ~ListingTimes();
    ListingTimes(const ListingTimes&) = delete;
    ListingTimes& operator=(const ListingTimes&) = delete;

    void query(int directoryFd, DirectoryListing& listing,
               const std::function<bool(std::string_view)>& timeWanted);

private:
    class Helper;
    const bool split_;
    std::unique_ptr<TimeQueries> queries_;  // set up by the first directory with times to query
    std::unique_ptr<Helper> helper_;        // started by the first large directory
};
