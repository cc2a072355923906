#include "engine/DirectoryListing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/ParallelLoop.h"
#include "engine/SlotDirectories.h"

namespace {

// Names queried by one item of the parallel loop, and items a helper must
// find before it is worth waking: a few hundred queries, some hundred
// microseconds. A thread woken for fewer spends more on its hand-over than it
// saves, and while the walk reads many directories ahead at once, each on a
// thread of its own, every core is busy anyway.
constexpr std::size_t kNamesPerItem = 64;
constexpr std::size_t kItemsPerHelper = 4;

unsigned char typeOf(int directoryFd, const char* name, unsigned char listed) {
    if (listed != DT_UNKNOWN) return listed;
    struct stat info;
    if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(info.st_mode)) return DT_REG;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

void queryOne(int directoryFd, const char* name, DirectoryListing::Queried& answer) {
    struct stat info;
    if (::fstatat(directoryFd, name, &info, 0) == 0) {
        answer.status = {0, info.st_mtim, info.st_size};
    } else {
        answer.status = {errno, {}, 0};
    }
    answer.queried = true;
}

}  // namespace

std::size_t DirectoryListing::find(std::string_view name) const {
    auto found =
        std::lower_bound(sorted.begin(), sorted.end(), name,
                         [](const auto& listed, std::string_view wanted) { return listed.first < wanted; });
    return found != sorted.end() && found->first == name ? found->second : std::string_view::npos;
}

int readListing(DIR* dir, DirectoryListing& listing) {
    const int directoryFd = ::dirfd(dir);
    // Names are kept NUL-separated in one block: no allocation per name.
    std::vector<std::pair<std::size_t, unsigned char>> offsets;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        offsets.emplace_back(listing.names.size(), entry->d_type);
        listing.names.append(entry->d_name, std::strlen(entry->d_name) + 1);
    }
    listing.entries.reserve(offsets.size());
    // Sorted for lookups by name: no allocation per entry as a hash set has.
    listing.sorted.reserve(offsets.size());
    for (const auto& [offset, type] : offsets) {
        const std::string_view name(listing.names.data() + offset);
        listing.entries.push_back({name, typeOf(directoryFd, name.data(), type)});
        listing.sorted.emplace_back(name, listing.entries.size() - 1);
    }
    std::sort(listing.sorted.begin(), listing.sorted.end());
    listing.statuses.resize(listing.entries.size());
    return 0;
}

void queryStatuses(int directoryFd, DirectoryListing& listing,
                   const std::function<bool(std::string_view)>& timeWanted) {
    std::vector<std::size_t> wanted;
    for (std::size_t index = 0; index < listing.entries.size(); ++index) {
        const unsigned char type = listing.entries[index].type;
        if ((type == DT_REG || type == DT_LNK) && timeWanted(listing.entries[index].name))
            wanted.push_back(index);
    }
    if (wanted.empty()) return;
    const std::size_t items = (wanted.size() + kNamesPerItem - 1) / kNamesPerItem;
    const LoopSpread spread{0, kItemsPerHelper};
    SlotDirectories directories(directoryFd, loopSlots(spread));
    parallelFor(
        items,
        [&](std::size_t item, std::size_t slot) {
            const int fd = directories.at(slot);
            const std::size_t end = std::min(wanted.size(), (item + 1) * kNamesPerItem);
            for (std::size_t k = item * kNamesPerItem; k < end; ++k) {
                const std::size_t index = wanted[k];
                queryOne(fd, listing.entries[index].name.data(), listing.statuses[index]);
            }
        },
        spread);
}
