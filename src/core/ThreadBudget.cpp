#include "core/ThreadBudget.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kMostThreads = 1024;

bool parseWhole(std::string_view text, std::size_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

std::size_t affinityCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

/// The quota line of this process's cgroup v2, or "" where there is none
/// (cgroup v1, no quota file, or a controller that is not enabled).
std::string cpuMaxText() {
    std::ifstream cgroupFile("/proc/self/cgroup");
    std::string line;
    while (std::getline(cgroupFile, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        std::ifstream quota("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
        std::string text;
        std::getline(quota, text);
        return text;
    }
    return "";
}

/// "QUOTA PERIOD" in microseconds, or "max PERIOD": the processors the
/// quota amounts to, rounded up; 0 when unlimited or unreadable.
std::size_t quotaProcessors(std::string_view cpuMax) {
    const auto blank = cpuMax.find(' ');
    if (blank == std::string_view::npos) return 0;
    std::size_t quota = 0;
    std::size_t period = 0;
    if (!parseWhole(cpuMax.substr(0, blank), quota) || !parseWhole(cpuMax.substr(blank + 1), period) ||
        quota == 0 || period == 0) {
        return 0;
    }
    return (quota + period - 1) / period;
}

}  // namespace

std::size_t threadBudgetFrom(std::size_t affinity, const char* cpuMax, const char* overrideText) {
    std::size_t chosen = 0;
    if (overrideText != nullptr && parseWhole(overrideText, chosen) && chosen >= 1 &&
        chosen <= kMostThreads) {
        return chosen;
    }
    chosen = std::max<std::size_t>(affinity, 1);
    if (cpuMax != nullptr) {
        const std::size_t quota = quotaProcessors(cpuMax);
        if (quota > 0) chosen = std::min(chosen, quota);
    }
    return std::min(chosen, kMostThreads);
}

std::size_t threadBudget() {
    static const std::size_t budget = [] {
        const std::string quota = cpuMaxText();
        return threadBudgetFrom(affinityCount(), quota.c_str(), std::getenv("QUORVANTIS_THREADS"));
    }();
    return budget;
}
