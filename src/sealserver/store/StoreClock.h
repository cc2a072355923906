#pragma once

#include <chrono>
#include <cstdint>

namespace sealserver {

/// The time both stores write into their rows: milliseconds since the epoch.
inline int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace sealserver
