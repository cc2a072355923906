#include "engine/DirectoryWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

[[noreturn]] void throwWalkError(const std::string& what, const std::string& path, int error) {
    throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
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

// Takes ownership of `fd`.
bool walkDirectory(int fd, const std::string& directoryPath, const std::function<bool(const WalkEntry&)>& visit) {
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        int error = errno;
        ::close(fd);
        throwWalkError("Cannot open the directory", directoryPath, error);
    }
    // The whole listing first: the scan asks which companions exist without
    // a status query for each.
    std::vector<std::pair<std::string, unsigned char>> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) throwWalkError("Cannot read the directory", directoryPath, errno);
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        entries.emplace_back(entry->d_name, entry->d_type);
    }
    std::unordered_set<std::string_view> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.insert(entry.first);

    const int directoryFd = ::dirfd(dir.get());
    std::string prefix = directoryPath;
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    std::string path;
    for (size_t index = 0; index < entries.size(); ++index) {
        const auto& [name, listedType] = entries[index];
        path.assign(prefix).append(name);
        const unsigned char type = typeOf(directoryFd, name.c_str(), listedType);
        const WalkEntry walkEntry{path,  std::string_view(path).substr(prefix.size()), directoryFd, type == DT_REG,
                                  names, entries, index};
        if (!visit(walkEntry)) return false;
        if (type == DT_DIR) {
            int subdirectory = ::openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (subdirectory < 0) throwWalkError("Cannot open the directory", path, errno);
            if (!walkDirectory(subdirectory, std::string(path), visit)) return false;
        }
    }
    return true;
}

}  // namespace

bool walkTree(const fs::path& root, const std::function<bool(const WalkEntry&)>& visit) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwWalkError("Cannot open the directory", root.native(), errno);
    return walkDirectory(fd, root.native(), visit);
}
