#include "desktop/platform/FolderXattrCalls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace folderxattr {
namespace {

// From the headers once they have them. Until then the numbers of the table
// that every architecture shares for new calls (since Linux 5.1); alpha
// numbers its calls apart, so there the calls are never made.
#if defined(__NR_setxattrat) && defined(__NR_getxattrat) && defined(__NR_removexattrat)
constexpr bool kNumbersKnown = true;
constexpr long kSetXattrAt = __NR_setxattrat;
constexpr long kGetXattrAt = __NR_getxattrat;
constexpr long kRemoveXattrAt = __NR_removexattrat;
#elif defined(__alpha__)
constexpr bool kNumbersKnown = false;
constexpr long kSetXattrAt = -1;
constexpr long kGetXattrAt = -1;
constexpr long kRemoveXattrAt = -1;
#else
constexpr bool kNumbersKnown = true;
constexpr long kSetXattrAt = 463;
constexpr long kGetXattrAt = 464;
constexpr long kRemoveXattrAt = 466;
#endif

/// The kernel's struct xattr_args.
struct Arguments {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

bool answersInvalidFlags() {
    if (!kNumbersKnown) return false;
    // Flags no kernel accepts: a kernel that has the calls says EINVAL
    // before it looks at any file.
    Arguments invalid{0, 0, ~0U};
    errno = 0;
    if (::syscall(kSetXattrAt, AT_FDCWD, "/", 0, "user.probe", &invalid, sizeof invalid) == 0 ||
        errno != EINVAL)
        return false;
    invalid.flags = 1;  // getxattrat takes none
    errno = 0;
    if (::syscall(kGetXattrAt, AT_FDCWD, "/", 0, "user.probe", &invalid, sizeof invalid) == 0 ||
        errno != EINVAL)
        return false;
    errno = 0;
    return ::syscall(kRemoveXattrAt, AT_FDCWD, "/", 0x80000000U, "user.probe") != 0 && errno == EINVAL;
}

}  // namespace

bool available() {
    static const bool answers = answersInvalidFlags();
    return answers;
}

ssize_t get(int folder, const char* name, const char* attribute, void* value, size_t size) {
    Arguments arguments{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    return ::syscall(kGetXattrAt, folder, name, AT_SYMLINK_NOFOLLOW, attribute, &arguments, sizeof arguments);
}

int set(int folder, const char* name, const char* attribute, const void* value, size_t size, int flags) {
    Arguments arguments{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size),
                        static_cast<uint32_t>(flags)};
    return static_cast<int>(
        ::syscall(kSetXattrAt, folder, name, AT_SYMLINK_NOFOLLOW, attribute, &arguments, sizeof arguments));
}

int remove(int folder, const char* name, const char* attribute) {
    return static_cast<int>(::syscall(kRemoveXattrAt, folder, name, AT_SYMLINK_NOFOLLOW, attribute));
}

}  // namespace folderxattr
