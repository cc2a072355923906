#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <string>

/// Outcome of verifying files against their seals and signatures.
struct VerificationResult {
    /// Every signature and seal verified, and every file had what was required.
    bool ok = false;
    uint64_t fileCount = 0;
    uint64_t verifiedSeals = 0;
    uint64_t verifiedSignatures = 0;
    /// One link per anchoring transaction on a known chain, sorted, no duplicates.
    std::set<std::string> explorerLinks;
    /// Step-by-step instructions for repeating the verification of each seal by hand.
    std::string instructions;
    /// Anchoring times in milliseconds since 1970-01-01 UTC, in the order met.
    std::list<uint64_t> anchorTimes;
};

/// A verification result together with its explanation for the user.
struct VerificationReport : VerificationResult {
    std::string text;
};
