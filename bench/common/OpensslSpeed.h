#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/Util.h"

namespace benchcommon {

/// Bytes per second of `openssl speed -evp sha256 -bytes 16384 -seconds 3`
/// (the table reports thousands of bytes per CPU user second), or 0 when
/// unavailable: the single-core SHA-256 rate the benchmarks compare against.
inline double opensslSha256Rate() {
    const std::string output =
        Util::runExecutable("openssl speed -evp sha256 -bytes 16384 -seconds 3 2>/dev/null");
    std::istringstream lines(output);
    std::string line;
    double rate = 0;
    while (std::getline(lines, line)) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower.rfind("sha256", 0) != 0) continue;
        std::istringstream fields(line);
        std::string name, value;
        fields >> name >> value;
        if (!value.empty() && value.back() == 'k') rate = std::atof(value.c_str()) * 1000.0;
    }
    return rate;
}

}  // namespace benchcommon
