#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sealcheck/Evidence.h"
#include "sealformat/Digest.h"

/// Part (d) of the sealcheck benchmark: the offline check with evidence of
/// `files` (path and SHA-256 each), sealed with `seals` and anchored as
/// `ledger` and `ethereum` prove. Writes the evidence files beside them,
/// then prints, on one core: the in-memory replay, the check file by file,
/// the program over `tree` (with `bin` the folder of the built programs),
/// and the floors under them on this machine (the hashing, the system calls).
void measureOffline(const std::vector<std::pair<std::filesystem::path, sealformat::Digest>>& files,
                    const std::vector<std::string>& seals, const sealcheck::ProofEvidence& ledger,
                    const sealcheck::ProofEvidence& ethereum, const std::filesystem::path& bin,
                    const std::filesystem::path& tree, int repeats);
