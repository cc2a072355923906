#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct DirectoryListing;

/// A name's status, links followed.
struct EntryStatus {
    int error = 0;  // errno of the failed query; 0 when it succeeded
    timespec modified{};
    off_t size = 0;
};

/// One entry met by walkTree. Valid only during the visit.
class WalkEntry {
public:
    /// Full path text: the root as given, "/", the names below it.
    const std::string& path;
    /// The last component; a suffix of `path`, so name.data() is NUL-terminated.
    const std::string_view name;
    /// The open directory holding the entry, for *at() calls by name.
    const int directoryFd;
    /// A regular file that is not a symbolic link.
    const bool regularFile;
    /// The entry's position among the visits of its directory: 0 for the first.
    const std::size_t index;
    /// How far below the root its directory is: 0 for the root's own entries.
    const std::size_t depth;

    /// Whether the directory listed `sibling` when it was read. With
    /// Dangling::Ignored a symbolic link (or an entry of unknown type) counts
    /// only when it leads somewhere.
    enum class Dangling { Counted, Ignored };
    bool hasSibling(std::string_view sibling, Dangling dangling = Dangling::Counted) const;

    /// The status of `sibling` (the entry's own name included), links
    /// followed: as the walk queried it when it read the directory, for a
    /// name its `timeWanted` passed; else queried now with fstatat relative
    /// to directoryFd. A name the directory did not list is ENOENT, asked of
    /// nobody. Thread-safe for the length of the visit.
    EntryStatus statusOf(std::string_view sibling) const;

    /// The names the directory listed as regular files (links not
    /// followed), in the order of their visits.
    std::vector<std::string_view> regularFiles() const;

    /// For the walker alone.
    WalkEntry(const std::string& entryPath, std::string_view entryName, int fd, bool isRegularFile,
              std::size_t position, std::size_t level, const DirectoryListing& listing)
        : path(entryPath),
          name(entryName),
          directoryFd(fd),
          regularFile(isRegularFile),
          index(position),
          depth(level),
          listing_(listing) {}
    WalkEntry(const WalkEntry&) = delete;
    WalkEntry& operator=(const WalkEntry&) = delete;

private:
    const DirectoryListing& listing_;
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
/// For files and links whose name passes `timeWanted`, the status is queried
/// when the directory has been read, before its first visit (a large
/// directory's on the core's parallel loop): status queries are most of a
/// rescan's cost. Subdirectories are opened, read and queried ahead of their
/// turn on a work queue of the walk's own, as many at once as it has threads,
/// while the walk visits the entries before them. One whose name leads
/// elsewhere at its turn, or that may have changed since it was read (its
/// change time moved, or was too close to the reading to tell), is read
/// again then.
bool walkTree(
    const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit,
    const std::function<bool(std::string_view name)>& timeWanted = {},
    const std::function<void(const std::string& directory, const std::string& reason)>& unreadable = {});
