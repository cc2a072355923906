#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sealcheck/CheckResult.h"
#include "sealcheck/EvidenceCollector.h"

namespace sealcheck {

/// --save-evidence: for every sealed file named by `paths` (directories:
/// every sealed file below), gathers the evidence of each anchored proof
/// through `collector` and writes F.sealevidence atomically and synced. A
/// proof whose evidence cannot be had now keeps what an earlier evidence file
/// held for it; nothing is written when nothing was gathered. The evidence
/// goes nowhere but beside the file. Reports a line per file to `out` and
/// returns the combined verdict (Verified when every anchored proof of every
/// file has its evidence). Waits, with a line on standard error, while a scan,
/// archive or discard holds the tree of a path (a file's: its folder).
Verdict saveEvidence(const std::vector<std::string>& paths, EvidenceCollector& collector, std::ostream& out,
                     bool json);

}  // namespace sealcheck
