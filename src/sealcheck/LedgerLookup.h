#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "sealcheck/AnchorLookup.h"
#include "sealformat/LedgerRecord.h"

namespace sealcheck {

/// Checks development-ledger proofs against a copy of the ledger file: the
/// record the seal names must be there with the tagged anchored value, and
/// the hash chain must hold from the first record to the last, so that no
/// record was altered, removed or inserted. The file is read once, at the
/// first proof that needs it.
class LedgerLookup : public AnchorLookup {
public:
    explicit LedgerLookup(std::filesystem::path file) : file_(std::move(file)) {}

    void check(const sealformat::ParsedProof& proof, ProofResult& result) override;

private:
    void load();

    std::filesystem::path file_;
    bool loaded_ = false;
    std::string unreadable_;  // why the file could not be read
    std::string broken_;      // why the chain does not hold
    sealformat::LedgerContents contents_;
    std::unordered_map<std::string, size_t> byHash_;  // record hash -> index
};

}  // namespace sealcheck
