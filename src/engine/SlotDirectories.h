#pragma once

#include <fcntl.h>

#include <cstddef>
#include <vector>

#include "core/FileDescriptor.h"

/// A descriptor of one open directory for each slot of a parallelFor: the
/// caller's slot uses the directory's own, each helper slot opens one of its
/// own on first use. Threads that look names up through one shared descriptor
/// contend for its reference count on every call.
class SlotDirectories {
public:
    /// `directoryFd` stays open and owned by the caller.
    SlotDirectories(int directoryFd, std::size_t slots) : shared_(directoryFd), own_(slots) {}

    /// The descriptor for `slot` (the shared one when no other could be
    /// opened). One thread per slot at a time, as parallelFor hands them out.
    int at(std::size_t slot) {
        if (slot == 0 || slot >= own_.size()) return shared_;
        FileDescriptor& own = own_[slot];
        if (!own.valid()) own = FileDescriptor(::openat(shared_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return own.valid() ? own.get() : shared_;
    }

private:
    const int shared_;
    std::vector<FileDescriptor> own_;
};
