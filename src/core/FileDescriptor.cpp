/*
 * Hands over and closes one owned descriptor, with release() storing -1 first so that no number is
 * closed twice, and writes whole buffers to a raw one.
 */
#include "core/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // A self-move would otherwise close the descriptor and leave the object with none.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int FileDescriptor::close() noexcept {
    if (fd_ < 0) return 0;
    // Linux frees the descriptor even when close fails, EINTR included:
    // retrying could close a descriptor another thread has just opened.
    const int result = ::close(release());
    return result == 0 || errno == EINTR ? 0 : errno;
}

bool writeAll(int fd, const void* data, std::size_t size) noexcept {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        // If 4 of 10 bytes went out, the next pass offers the remaining 6 from offset 4.
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
