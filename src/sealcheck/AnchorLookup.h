#pragma once

#include "sealcheck/CheckResult.h"
#include "sealformat/Seal.h"

namespace sealcheck {

/// A file whose proofs are about to be checked: its whole path, and its
/// name in an open directory for *at() calls (AT_FDCWD and the path itself
/// for a file named by its path).
struct CheckedFile {
    const std::string& path;
    int directoryFd;
    const std::string& name;
};

/// Looks an anchored proof up in its source of truth.
class AnchorLookup {
public:
    virtual ~AnchorLookup() = default;
    /// Called before the proofs of each file whose content matches its seal:
    /// `sha256` is the file's hash in hex. Most sources need nothing of it.
    virtual void beginFile(const CheckedFile& /*file*/, const std::string& /*sha256*/) {}
    /// Called only for a proof whose operations reach its ANCHOR_SHA256 value
    /// and that names its BLOCKCHAIN record (`proof.anchor` is set). Fills in
    /// `result`: the verdict, and what the source attests (time, block,
    /// confirmations, record). Never throws for what the source answers.
    virtual void check(const sealformat::ParsedProof& proof, ProofResult& result) = 0;
};

}  // namespace sealcheck
