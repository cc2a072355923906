/*
 * Writes time-stamped lines to standard error, one caller at a time.
 */
#include "sealserver/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace sealserver {

void logLine(const std::string& message) {
    static std::mutex mutex;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part within the second: 1700000000042 gives 42, printed as ".042".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // The reentrant form fills a local struct, so it can run before the lock is taken.
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "%s.%03dZ %s\n", stamp, static_cast<int>(millis), message.c_str());
    std::fflush(stderr);
}

}  // namespace sealserver
