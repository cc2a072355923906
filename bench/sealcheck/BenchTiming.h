#pragma once

#include <time.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BenchProcess.h"

/// Timing for the sealcheck benchmark's parts.
namespace benchtiming {

/// The fastest of `repeats` runs of `argv`: wall time, and the CPU time of that run.
inline std::pair<double, double> best(const std::vector<std::string>& argv, int repeats) {
    std::pair<double, double> fastest{1e300, 0};
    for (int i = 0; i < repeats; ++i) {
        const benchprocess::Measured m = benchprocess::run(argv);
        if (m.exitStatus != 0)
            throw std::runtime_error("Unexpected exit status " + std::to_string(m.exitStatus) + " of " +
                                     argv[0]);
        if (m.seconds < fastest.first) fastest = {m.seconds, m.cpuSeconds};
    }
    return fastest;
}

/// This thread's CPU time: other load on the machine does not inflate it.
inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace benchtiming
