#include "engine/DirectoryWalker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "core/ProcessingException.h"
#include "engine/DirectoryListing.h"
#include "engine/ListingPrefetcher.h"
#include "engine/PathQuoting.h"

namespace fs = std::filesystem;

namespace {

std::string walkError(const std::string& what, const std::string& path, int error) {
    return what + " " + quotedPath(path) + ": " + std::strerror(error) + ".";
}

[[noreturn]] void throwWalkError(const std::string& what, const std::string& path, int error) {
    throw ProcessingException(walkError(what, path, error));
}

struct Walk {
    Walk(const std::function<bool(const WalkEntry&)>& visitEntry,
         const std::function<bool(std::string_view)>& wantsTime,
         const std::function<void(const std::string&, const std::string&)>& onUnreadable)
        : visit(visitEntry), timeWanted(wantsTime), unreadable(onUnreadable) {}

    const std::function<bool(const WalkEntry&)>& visit;
    const std::function<bool(std::string_view)>& timeWanted;
    const std::function<void(const std::string&, const std::string&)>& unreadable;
    std::unique_ptr<ListingPrefetcher> prefetcher;  // started by the first subdirectory
};

// A subdirectory that cannot be opened or read: passed over when the caller
// takes such reports, the end of the walk otherwise.
void subdirectoryFailed(Walk& walk, const std::string& what, const std::string& path, int error) {
    if (!walk.unreadable) throwWalkError(what, path, error);
    walk.unreadable(path, walkError(what, path, error));
}

// The listing of the open directory `dir` with its statuses; nullptr when it
// cannot be read (reported: for the root by raising, else as the caller wishes).
std::unique_ptr<DirectoryListing> listDirectory(Walk& walk, DIR* dir, const std::string& path, bool isRoot) {
    auto listing = std::make_unique<DirectoryListing>();
    if (const int error = readListing(dir, *listing); error != 0) {
        if (isRoot) throwWalkError("Cannot read the directory", path, error);
        subdirectoryFailed(walk, "Cannot read the directory", path, error);
        return nullptr;
    }
    if (walk.timeWanted) queryStatuses(::dirfd(dir), *listing, walk.timeWanted);
    return listing;
}

long long nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Whether a listing read at `readAt` holds every change up to the directory's
// change time `changed`: a name added later moves that time, unless it stays
// put because the clock has not moved on. It does not move within one tick of
// the kernel's coarse clock (some milliseconds) nor, on a file system that
// keeps times coarser, within one of its steps: up to 10 ms (exFAT) and, for
// a time on a whole second, up to two seconds (FAT).
bool settledBefore(const timespec& changed, const timespec& readAt) {
    const long long step = changed.tv_nsec == 0 ? 2'000'000'000 : 10'000'000;
    return nanoseconds(readAt) - nanoseconds(changed) >= step;
}

// Whether the name of a subdirectory listed ahead still leads to the
// directory that was listed, with no name added or removed since. The change
// time, unlike the modification time, cannot be set back: restoring the
// modification time after adding a name moves it too. One that changed
// meanwhile is read again, and a failure then is reported as it stands.
bool stillAsListed(int parentFd, const char* name, const ListingPrefetcher::Prepared& prepared) {
    struct stat info;
    return ::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == prepared.device && info.st_ino == prepared.inode &&
           info.st_ctim.tv_sec == prepared.changed.tv_sec &&
           info.st_ctim.tv_nsec == prepared.changed.tv_nsec &&
           settledBefore(prepared.changed, prepared.readAt);
}

// The next subdirectories of a listing being visited, asked of the
// prefetcher ahead of their turn. Whatever is still asked for when the
// visit ends is waited for: the requests hold the directory's descriptor.
class ListingAhead {
public:
    ListingAhead(Walk& walk, int directoryFd, const DirectoryListing& listing)
        : walk_(walk), directoryFd_(directoryFd), listing_(listing) {
        askAhead();
    }
    ~ListingAhead() {
        for (const auto& asked : asked_) walk_.prefetcher->take(asked.second);
    }
    ListingAhead(const ListingAhead&) = delete;
    ListingAhead& operator=(const ListingAhead&) = delete;

    // What was prepared for the subdirectory at `index` (the next one asked
    // for, since the walk takes them in order); the one after is asked for
    // before the walk enters this one.
    std::unique_ptr<ListingPrefetcher::Prepared> take(size_t index) {
        if (asked_.empty() || asked_.front().first != index) return nullptr;
        std::unique_ptr<ListingPrefetcher::Prepared> prepared = walk_.prefetcher->take(asked_.front().second);
        asked_.pop_front();
        askAhead();
        return prepared;
    }

private:
    // As many in flight as the prefetcher has threads.
    void askAhead() {
        for (; next_ < listing_.entries.size(); ++next_) {
            if (listing_.entries[next_].type != DT_DIR) continue;
            if (!walk_.prefetcher) walk_.prefetcher = std::make_unique<ListingPrefetcher>(walk_.timeWanted);
            if (asked_.size() >= walk_.prefetcher->depth()) return;
            asked_.emplace_back(
                next_, walk_.prefetcher->request(directoryFd_, std::string(listing_.entries[next_].name)));
        }
    }

    Walk& walk_;
    const int directoryFd_;
    const DirectoryListing& listing_;
    size_t next_ = 0;  // where to look for the next subdirectory to ask for
    std::deque<std::pair<size_t, std::shared_ptr<ListingPrefetcher::Request>>> asked_;
};

bool visitListing(Walk& walk, DIR* dir, const DirectoryListing& listing, const std::string& directoryPath,
                  size_t depth);

// Walks the subdirectory `name` of `parentFd`, listed ahead or not.
bool walkSubdirectory(Walk& walk, int parentFd, const char* name, const std::string& path, size_t depth,
                      std::unique_ptr<ListingPrefetcher::Prepared> prepared) {
    if (prepared && stillAsListed(parentFd, name, *prepared))
        return visitListing(walk, prepared->dir.get(), *prepared->listing, path, depth);
    prepared.reset();
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        subdirectoryFailed(walk, "Cannot open the directory", path, errno);
        return true;
    }
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        subdirectoryFailed(walk, "Cannot open the directory", path, error);
        return true;
    }
    const std::unique_ptr<DirectoryListing> listing = listDirectory(walk, dir.get(), path, false);
    return !listing || visitListing(walk, dir.get(), *listing, path, depth);
}

bool visitListing(Walk& walk, DIR* dir, const DirectoryListing& listing, const std::string& directoryPath,
                  size_t depth) {
    const int directoryFd = ::dirfd(dir);
    ListingAhead ahead(walk, directoryFd, listing);
    std::string prefix = directoryPath;
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    std::string path;
    for (size_t index = 0; index < listing.entries.size(); ++index) {
        const ListedEntry& entry = listing.entries[index];
        path.assign(prefix).append(entry.name);
        const WalkEntry walkEntry(path, std::string_view(path).substr(prefix.size()), directoryFd,
                                  entry.type == DT_REG, index, depth, listing);
        if (!walk.visit(walkEntry)) return false;
        if (entry.type == DT_DIR) {
            std::unique_ptr<ListingPrefetcher::Prepared> prepared = ahead.take(index);
            if (!walkSubdirectory(walk, directoryFd, entry.name.data(), path, depth + 1, std::move(prepared)))
                return false;
        }
    }
    return true;
}

}  // namespace

bool WalkEntry::hasSibling(std::string_view sibling, Dangling dangling) const {
    const size_t position = listing_.find(sibling);
    if (position == std::string_view::npos) return false;
    const unsigned char type = listing_.entries[position].type;
    return dangling == Dangling::Counted || (type != DT_LNK && type != DT_UNKNOWN) ||
           statusOf(sibling).error == 0;
}

EntryStatus WalkEntry::statusOf(std::string_view sibling) const {
    const size_t position = listing_.find(sibling);
    if (position == std::string_view::npos) return {ENOENT, {}, 0};
    if (listing_.statuses[position].queried) return listing_.statuses[position].status;
    struct stat info;
    if (::fstatat(directoryFd, listing_.entries[position].name.data(), &info, 0) != 0) return {errno, {}, 0};
    return {0, info.st_mtim, info.st_size};
}

std::vector<std::string_view> WalkEntry::regularFiles() const {
    std::vector<std::string_view> files;
    for (const ListedEntry& entry : listing_.entries)
        if (entry.type == DT_REG) files.push_back(entry.name);
    return files;
}

bool walkTree(
    const fs::path& root, const std::function<bool(const WalkEntry&)>& visit,
    const std::function<bool(std::string_view name)>& timeWanted,
    const std::function<void(const std::string& directory, const std::string& reason)>& unreadable) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwWalkError("Cannot open the directory", root.native(), errno);
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throwWalkError("Cannot open the directory", root.native(), error);
    }
    Walk walk(visit, timeWanted, unreadable);
    const std::unique_ptr<DirectoryListing> listing = listDirectory(walk, dir.get(), root.native(), true);
    return visitListing(walk, dir.get(), *listing, root.native(), 0);
}
