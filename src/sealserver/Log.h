#pragma once

#include <string>

namespace sealserver {

/// Writes one line with a UTC time stamp to standard error. Safe from any
/// thread. Callers never pass credentials or request bodies.
void logLine(const std::string& message);

}  // namespace sealserver
