#pragma once

#include <cstddef>

/// The one place that decides how many threads the program's parallel work
/// may use: every work queue and parallel loop asks here, none counts cores
/// itself.
///
/// The answer is the number of processors this process may run on (its CPU
/// affinity, which `taskset`, cgroup cpusets and container runtimes narrow),
/// further capped by a cgroup v2 CPU quota (`cpu.max`) when one is set, and
/// at least 1. The environment variable QUORVANTIS_THREADS (a whole number,
/// 1 to 1024) overrides it, for benchmarks and for a user who wants the
/// program to leave cores free. Read once, on the first call; thread-safe.
std::size_t threadBudget();

/// The parts threadBudget() is made of, for tests: `affinity` processors,
/// a `cpu.max` text (empty when there is none) and the override text (null
/// when the variable is unset). A malformed override or quota is ignored.
std::size_t threadBudgetFrom(std::size_t affinity, const char* cpuMax, const char* overrideText);
