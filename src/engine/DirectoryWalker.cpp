#include "engine/DirectoryWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/FileDescriptor.h"
#include "core/ProcessingException.h"
#include "engine/PathQuoting.h"

namespace fs = std::filesystem;

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string walkError(const std::string& what, const std::string& path, int error) {
    return what + " " + quotedPath(path) + ": " + std::strerror(error) + ".";
}

[[noreturn]] void throwWalkError(const std::string& what, const std::string& path, int error) {
    throw ProcessingException(walkError(what, path, error));
}

unsigned char typeOf(int directoryFd, const char* name, unsigned char listed) {
    if (listed != DT_UNKNOWN) return listed;
    struct stat info;
    if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(info.st_mode)) return DT_REG;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

// One batch of status queries in a directory.
struct TimeJob {
    int directoryFd = -1;
    const std::vector<ListedEntry>* listing = nullptr;
    std::vector<EntryTime>* times = nullptr;
    const std::vector<size_t>* wanted = nullptr;
    size_t from = 0;
    size_t to = 0;
};

void queryTimes(const TimeJob& job, TimeQueries& queries) {
    std::vector<TimeQuery> batch;
    batch.reserve(job.to - job.from);
    for (size_t i = job.from; i < job.to; ++i) {
        const size_t index = (*job.wanted)[i];
        batch.push_back({(*job.listing)[index].name.data(), &(*job.times)[index]});
    }
    queries.query(job.directoryFd, batch.data(), batch.size());
}

// Runs the second half of each large batch of queries while the walk runs
// the first.
class TimeHelper {
public:
    TimeHelper() : worker_([this] { work(); }) {}
    ~TimeHelper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    TimeHelper(const TimeHelper&) = delete;
    TimeHelper& operator=(const TimeHelper&) = delete;

    void run(TimeJob mine, TimeJob theirs, TimeQueries& queries) {
        {
            std::lock_guard lock(mutex_);
            job_ = theirs;
            busy_ = true;
        }
        changed_.notify_all();
        queryTimes(mine, queries);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stopping_; });
            if (stopping_) return;
            const TimeJob job = job_;
            lock.unlock();
            queryTimes(job, queries_);
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    TimeJob job_;
    TimeQueries queries_;  // this thread's own
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

struct Walk {
    const std::function<bool(const WalkEntry&)>& visit;
    const std::function<bool(std::string_view)>& timeWanted;
    const std::function<void(const std::string&, const std::string&)>& unreadable;
    std::unique_ptr<TimeQueries> queries;  // set up by the first directory with times to query
    std::unique_ptr<TimeHelper> helper;    // started by the first large directory
};

// A subdirectory that cannot be opened or read: passed over when the caller
// takes such reports, the end of the walk otherwise.
void subdirectoryFailed(Walk& walk, const std::string& what, const std::string& path, int error) {
    if (!walk.unreadable) throwWalkError(what, path, error);
    walk.unreadable(path, walkError(what, path, error));
}

void queryWantedTimes(Walk& walk, int directoryFd, const std::vector<ListedEntry>& entries,
                      std::vector<EntryTime>& times) {
    // Below this a second thread costs more in hand-over than it saves.
    constexpr size_t kSplitFrom = 64;
    std::vector<size_t> wanted;
    for (size_t index = 0; index < entries.size(); ++index) {
        const unsigned char type = entries[index].type;
        if ((type == DT_REG || type == DT_LNK) && walk.timeWanted(entries[index].name))
            wanted.push_back(index);
    }
    if (wanted.empty()) return;
    if (!walk.queries) walk.queries = std::make_unique<TimeQueries>();
    TimeJob all{directoryFd, &entries, &times, &wanted, 0, wanted.size()};
    if (wanted.size() < kSplitFrom) {
        queryTimes(all, *walk.queries);
        return;
    }
    if (!walk.helper) walk.helper = std::make_unique<TimeHelper>();
    TimeJob first = all;
    TimeJob second = all;
    first.to = second.from = wanted.size() / 2;
    // The helper looks names up through a descriptor of its own: on a shared
    // one both threads would contend for its reference count on every query.
    const FileDescriptor own(::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.valid()) second.directoryFd = own.get();
    walk.helper->run(first, second, *walk.queries);
}

// Takes ownership of `fd`. `isRoot`: failures end the walk whatever the
// caller's wish, since there is nothing else to walk.
bool walkDirectory(Walk& walk, int fd, const std::string& directoryPath, bool isRoot) {
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        int error = errno;
        ::close(fd);
        if (isRoot) throwWalkError("Cannot open the directory", directoryPath, error);
        subdirectoryFailed(walk, "Cannot open the directory", directoryPath, error);
        return true;
    }
    const int directoryFd = ::dirfd(dir.get());
    // The whole listing first: the scan asks which companions exist without
    // a status query for each. Names are kept NUL-separated in one block.
    // A listing that fails half-way is dropped whole.
    std::string names;
    std::vector<std::pair<size_t, unsigned char>> offsets;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) {
                if (isRoot) throwWalkError("Cannot read the directory", directoryPath, errno);
                subdirectoryFailed(walk, "Cannot read the directory", directoryPath, errno);
                return true;
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        offsets.emplace_back(names.size(), entry->d_type);
        names.append(entry->d_name, std::strlen(entry->d_name) + 1);
    }
    std::vector<ListedEntry> entries;
    entries.reserve(offsets.size());
    // Sorted for lookups by name: no allocation per entry as a hash set has.
    std::vector<std::pair<std::string_view, size_t>> siblings;
    siblings.reserve(offsets.size());
    for (const auto& [offset, type] : offsets) {
        const std::string_view name(names.data() + offset);
        entries.push_back({name, typeOf(directoryFd, name.data(), type)});
        siblings.emplace_back(name, entries.size() - 1);
    }
    std::sort(siblings.begin(), siblings.end());
    std::vector<EntryTime> times(entries.size());
    if (walk.timeWanted) queryWantedTimes(walk, directoryFd, entries, times);

    std::string prefix = directoryPath;
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    std::string path;
    for (size_t index = 0; index < entries.size(); ++index) {
        const ListedEntry& entry = entries[index];
        path.assign(prefix).append(entry.name);
        const WalkEntry walkEntry{path,        std::string_view(path).substr(prefix.size()),
                                  directoryFd, entry.type == DT_REG,
                                  siblings,    entries,
                                  times,       index};
        if (!walk.visit(walkEntry)) return false;
        if (entry.type == DT_DIR) {
            int subdirectory =
                ::openat(directoryFd, entry.name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (subdirectory < 0) {
                subdirectoryFailed(walk, "Cannot open the directory", path, errno);
                continue;
            }
            if (!walkDirectory(walk, subdirectory, std::string(path), false)) return false;
        }
    }
    return true;
}

}  // namespace

bool walkTree(
    const fs::path& root, const std::function<bool(const WalkEntry&)>& visit,
    const std::function<bool(std::string_view name)>& timeWanted,
    const std::function<void(const std::string& directory, const std::string& reason)>& unreadable) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwWalkError("Cannot open the directory", root.native(), errno);
    Walk walk{visit, timeWanted, unreadable, nullptr, nullptr};
    return walkDirectory(walk, fd, root.native(), true);
}
