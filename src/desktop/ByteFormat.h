#pragma once

#include <cstdint>
#include <string>

/// A byte count for people, one digit after the point: "2047 B" up to 2047,
/// then whole KiB as "2.0 KB", above 1 MiB "1.0 MB", above 1 GiB "1.0 GB".
/// Both thresholds are strict: 1 MiB reads "1024.0 KB", 1 GiB "1024.0 MB".
/// Independent of the locale.
std::string formatByteAmount(uint64_t bytes);

/// "<amount>, <rate>/s", e.g. "12.5 MB, 1.3 MB/s".
std::string formatAmountAndGradient(uint64_t amount, uint64_t perSecond);
