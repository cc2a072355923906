#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/UIInterface.h"

/// The tags a tag writer left on files since its last flush, by path.
///
/// A scan whose registrations are under way sets every file Yellow, and
/// looks each up again when its seal arrives. A table of nodes keyed by the
/// path costs a few cache misses per entry (bucket, node, the path's own
/// allocation); here a look reads one slot of an open table keyed by the
/// path's hash, which the caller has already computed, and the path only
/// when the hash matches, so two paths of one hash stay apart.
class LeftTags {
public:
    using Status = UIInterface::ValidityStatus;

    std::optional<Status> find(size_t hash, const std::string& file) const;
    /// Adds the file, or changes its status when it is here already.
    void set(size_t hash, std::string&& file, Status status);
    void forget(size_t hash, const std::string& file);
    size_t size() const { return used_; }

private:
    struct Slot {
        size_t hash = 0;
        uint32_t path = 0;  // in paths_
        Status status = Status::Unknown;
        bool used = false;
    };
    /// The slot holding the file, or the free slot where it would go.
    size_t locate(size_t hash, const std::string& file) const;
    size_t homeOf(size_t hash) const;
    void grow();

    std::vector<Slot> slots_;  // a power of two, at most half used
    // Paths in the order they came; a forgotten one stays until the table
    // goes, which is at the next flush.
    std::vector<std::string> paths_;
    size_t used_ = 0;
    unsigned bits_ = 0;  // slots_ has 2 to the power of this
};
