#pragma once

#include <sys/types.h>

#include <cstddef>

/// The extended-attribute calls that take a folder and a name in it
/// (getxattrat, setxattrat, removexattrat; Linux 6.13 and later), which C
/// libraries do not wrap yet. Links are not followed. Each returns as its
/// path-taking counterpart does: -1 with errno on failure.
namespace folderxattr {

/// Whether this kernel answers the calls. Asked once: on older kernels they
/// do not exist, and a sandbox may refuse them (ENOSYS or EPERM), which must
/// not be taken for the answer about a file.
bool available();

ssize_t get(int folder, const char* name, const char* attribute, void* value, size_t size);
int set(int folder, const char* name, const char* attribute, const void* value, size_t size, int flags);
int remove(int folder, const char* name, const char* attribute);

}  // namespace folderxattr
