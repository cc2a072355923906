#pragma once

#include <cstddef>

/// Owns one open POSIX file descriptor and closes it when destroyed, so that
/// every way out of a function closes what it opened. Move-only.
class FileDescriptor {
public:
    FileDescriptor() = default;
    /// Takes ownership of `fd`; a negative value means "none".
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    /// Gives up ownership: the caller closes the returned descriptor.
    int release() noexcept;

    /// Closes the descriptor now; returns 0, or the errno of a failed close
    /// (which may report a deferred write error). The descriptor is gone
    /// either way. Nothing to close returns 0.
    int close() noexcept;

private:
    int fd_ = -1;
};

/// Writes all `size` bytes to `fd`, resuming after short writes and EINTR.
/// Returns false on failure with errno set to the reason (EIO when the
/// system accepted no byte without naming one).
bool writeAll(int fd, const void* data, std::size_t size) noexcept;
