#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sealcheck/CheckResult.h"

namespace sealcheck {

/// The OpenTimestamps file beside a sealed file: F.ots.
inline constexpr const char* kOtsSuffix = ".ots";

/// --export-ots: for every sealed file named by `paths` (directories: every
/// sealed file below), writes F.ots (ots::serialize): each anchored proof's
/// seal path, continued through F.sealevidence where it holds evidence for
/// the proof (to the block hash, to the ledger record's hash), each ending
/// in an attestation naming where it leads. Evidence that does not replay
/// fails the file and nothing is written for it. Uses no network. Reports a
/// line per file to `out` and returns the combined verdict.
Verdict exportOts(const std::vector<std::string>& paths, std::ostream& out, bool json);

}  // namespace sealcheck
