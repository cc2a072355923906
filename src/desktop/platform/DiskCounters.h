#pragma once

#include <cstdint>
#include <optional>

/// The process's cumulative bytes read from and written to storage.
class DiskCounters {
public:
    struct Totals {
        uint64_t bytesRead = 0;
        uint64_t bytesWritten = 0;
    };

    virtual ~DiskCounters() = default;
    /// nullopt when the counters cannot be read.
    virtual std::optional<Totals> read() = 0;
};
