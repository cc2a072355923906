#pragma once

#include <cstdint>
#include <optional>

/// Progress counters of one scan or directory walk. An empty counter means
/// that the count is not available in this kind of run.
struct FileScanInfo {
    uint64_t filesScanned = 0;
    /// Seal files found by a sealing scan, an outdated one included.
    std::optional<uint64_t> completedSeals;
    /// Files whose hash is to be registered with the service.
    std::optional<uint64_t> requestedSeals;
    /// Files registered and still waiting for their seal.
    std::optional<uint64_t> pendingSeals;
};
